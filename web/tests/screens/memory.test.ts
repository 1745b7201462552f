// The memory page against vaults that an import or a sync can bring.
import { describe, expect, it } from "vitest";
import Memory from "../../src/screens/Memory.svelte";
import { entity, show, snapshot, test_root } from "./screen.ts";

const no_dialogs = { open_editor: () => {}, open_completion: () => {} };

describe("memory detail", () => {
  it("opens an entity that carries the same tag twice, showing both pills", () => {
    const root = test_root();
    root.core.state = "ready";
    root.core.snapshot = snapshot({ entities: [entity("job", { name: "Day job", tags: ["work", "work", "core"] })] });
    root.navigation.selected_entity = "job";
    const page = show(root, Memory, no_dialogs);
    expect(page.querySelector("h1")?.textContent).toBe("Day job");
    expect([...page.querySelectorAll(".tags .pill")].map((pill) => pill.textContent)).toEqual(["work", "work", "core"]);
  });
});
