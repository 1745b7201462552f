// An editor's save through the memory feature: its result becomes the page's
// snapshot even when the dialog closed meanwhile, but not after a lock, and a
// refusal reaches the editor unchanged.
import { describe, expect, it } from "vitest";
import { Memory } from "../../src/lib/ui/memory.svelte.ts";
import { PageCore } from "../../src/lib/ui/page_core.svelte.ts";
import { fake_ports, held, LOCAL_WEB, vault } from "./fakes.ts";

function ready_memory(save: (snapshot: unknown, unlink: unknown) => Promise<unknown>) {
  const fake = fake_ports({ save_vault: save as never });
  const core = new PageCore(LOCAL_WEB);
  core.state = "ready";
  core.snapshot = vault({ revision: 4 });
  return { fake, core, memory: new Memory(core, fake.ports) };
}

describe("Memory.save_edited", () => {
  it("sends the snapshot and the ids to unlink, and adopts the saved vault", async () => {
    const { fake, core, memory } = ready_memory(async () => vault({ revision: 5 }));
    const saved = await memory.save_edited(vault({ revision: 4 }), ["gone"]);
    expect(saved?.revision).toBe(5);
    expect(core.snapshot.revision).toBe(5);
    expect(fake.calls).toEqual([["save_vault", [vault({ revision: 4 }), ["gone"]]]]);
  });

  it.each([
    ["a lock meanwhile", (core: PageCore) => core.reset_after_lock(), null, 0],
    ["leaving the ready state meanwhile", (core: PageCore) => (core.state = "unlock"), null, 4],
    ["nothing meanwhile", () => undefined, 5, 5],
  ])("after %s", async (_name, meanwhile, answered, page_revision) => {
    const reply = held<unknown>();
    const { core, memory } = ready_memory(() => reply.promise);
    const saving = memory.save_edited(vault({ revision: 4 }));
    meanwhile(core);
    reply.resolve(vault({ revision: 5 }));
    expect((await saving)?.revision ?? null).toBe(answered);
    expect(core.snapshot.revision).toBe(page_revision);
  });

  it("throws the back end's refusal to the editor and keeps the page's snapshot", async () => {
    const { core, memory } = ready_memory(async () => {
      throw new Error("数据已在插件或其他入口更新；请刷新后重试");
    });
    await expect(memory.save_edited(vault({ revision: 4 }))).rejects.toThrow("数据已在插件或其他入口更新；请刷新后重试");
    expect(core.snapshot.revision).toBe(4);
  });
});
