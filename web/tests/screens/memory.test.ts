// The memory page against vaults that an import or a sync can bring.
import { describe, expect, it } from "vitest";
import Memory from "../../src/screens/Memory.svelte";
import { entity, fake_root, show, snapshot } from "./screen.ts";

const memory = (root: ReturnType<typeof fake_root>) => show(Memory, { root: root as never, open_editor: () => {}, open_completion: () => {} });

describe("memory detail", () => {
  it("opens an entity that carries the same tag twice, showing both pills", () => {
    const job = entity("job", { name: "Day job", tags: ["work", "work", "core"] });
    const page = memory(fake_root({ snapshot: snapshot({ entities: [job] }), selected_entity: "job" }));
    expect(page.querySelector("h1")?.textContent).toBe("Day job");
    expect([...page.querySelectorAll(".tags .pill")].map((pill) => pill.textContent)).toEqual(["work", "work", "core"]);
  });
});
