// The shared core: the notice's 5 seconds, the busy flag around an action,
// and the stale-work check.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageCore, Stale } from "../../src/lib/ui/page_core.svelte.ts";
import { LOCAL_WEB } from "./fakes.ts";

describe("the page core", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows a notice for 5 seconds, and a new notice starts the 5 seconds again", () => {
    const core = new PageCore(LOCAL_WEB);
    core.show_notice("已保存");
    vi.advanceTimersByTime(4_000);
    core.show_notice("已移出待确认");
    vi.advanceTimersByTime(4_000);
    expect(core.notice).toBe("已移出待确认");
    vi.advanceTimersByTime(1_000);
    expect(core.notice).toBe("");
  });

  it("holds busy while an action runs and clears it after a failure, which it shows", async () => {
    const core = new PageCore(LOCAL_WEB);
    let during = false;
    await core.while_busy(async () => {
      during = core.busy;
      throw new Error("保存失败");
    });
    expect([during, core.busy, core.error]).toEqual([true, false, "保存失败"]);
  });

  it.each([
    ["a vault-changing action", (core: PageCore) => core.while_busy(async () => {})],
    ["any other action", (core: PageCore) => core.shown(async () => {})],
    ["a success", async (core: PageCore) => core.show_notice("已移出待确认")],
  ])("lets %s clear the last error, which would hide what follows", async (_, act) => {
    const core = new PageCore(LOCAL_WEB);
    core.error = "备份密码错误";
    await act(core);
    expect(core.error).toBe("");
  });

  it("keeps a failure's place until the next message, which starts at the top again", async () => {
    const core = new PageCore(LOCAL_WEB);
    await core.shown(async () => {
      throw new Error("文件不是 Tarnu JSON");
    }, "files");
    expect([core.error, core.error_place, core.error_at("files"), core.error_at("model")]).toEqual(["文件不是 Tarnu JSON", "files", "文件不是 Tarnu JSON", ""]);
    core.error = "Vault 已锁定";
    expect([core.error_place, core.error_at("files")]).toEqual(["", ""]);
    await core.while_busy(async () => {
      throw new Error("保存失败");
    }, "model");
    expect(core.error_at("model")).toBe("保存失败");
    core.show_notice("已保存");
    expect([core.error, core.error_place, core.error_at("model")]).toEqual(["", "", ""]);
  });

  it("calls work stale once the generation moved on, and on leaving the ready state when asked", () => {
    const core = new PageCore(LOCAL_WEB);
    core.state = "ready";
    const noted = core.generation;
    expect(() => core.still(noted, true)).not.toThrow();
    core.state = "unlock";
    expect(() => core.still(noted)).not.toThrow();
    expect(() => core.still(noted, true)).toThrow(Stale);
    core.reset_after_lock();
    expect(() => core.still(noted)).toThrow(Stale);
  });

  it("runs every feature's reset on a lock", () => {
    const core = new PageCore(LOCAL_WEB);
    const order: string[] = [];
    core.on_reset(() => order.push("capture"));
    core.on_reset(() => order.push("files"));
    core.reset_after_lock();
    expect(order).toEqual(["capture", "files"]);
  });
});
