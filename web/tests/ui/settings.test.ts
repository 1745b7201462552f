// Settings: the model's check line, saving and preparing the model, device
// unlock, the idle lock and the global shortcuts.
import { describe, expect, it, vi } from "vitest";
import { PageCore } from "../../src/lib/ui/page_core.svelte.ts";
import { Settings } from "../../src/lib/ui/settings.svelte.ts";
import { DESKTOP_WINDOW, fake_ports, held, LOCAL_WEB, vault, type Answers } from "./fakes.ts";

function settings_on(answers: Answers = {}, modes = DESKTOP_WINDOW, health?: () => Promise<boolean>) {
  const fake = fake_ports(answers, modes, health ? { healthCheck: health } : {});
  const core = new PageCore(modes);
  core.state = "ready";
  return { ...fake, core, settings: new Settings(core, fake.ports) };
}

describe("the model", () => {
  it.each([
    ["an answering model", () => Promise.resolve(true), "模型可用"],
    ["a silent model", () => Promise.resolve(false), "没有连接到这个模型，请检查服务和模型名称"],
    ["a failed check", () => Promise.reject(new Error("接口地址无效")), "接口地址无效"],
  ])("the check line for %s", async (_, health, line) => {
    const { settings } = settings_on({}, LOCAL_WEB, health);
    const checking = settings.check_model();
    expect(settings.model_check).toBe("正在检查…");
    await checking;
    expect(settings.model_check).toBe(line);
  });

  it("saves a copy of the edited settings, uses them, and ignores a failed warm-up", async () => {
    const { settings, core, calls } = settings_on({
      save_ai_settings: async () => vault({ revision: 3 }),
      warm_model: () => Promise.reject(new Error("warm-up failed")),
    });
    settings.ai_edit = { ...settings.ai_edit, kind: "ollama", model: "qwen" };
    await settings.save_model_settings();
    expect(calls[0]?.[1][0]).toMatchObject({ kind: "ollama", model: "qwen" });
    expect(core.ai_settings.model).toBe("qwen");
    settings.ai_edit.model = "edited later";
    expect(core.ai_settings.model).toBe("qwen");
    expect([core.snapshot.revision, core.notice, core.error]).toEqual([3, "模型设置已保存", ""]);
  });

  describe("settings changed by another entry", () => {
    const mine = { kind: "ollama" as const, baseUrl: "http://localhost:11434", model: "qwen", apiKey: "", responseFormat: "json_object" as const };
    const theirs = { ...mine, kind: "openai-compatible" as const, baseUrl: "https://api.example/v1", model: "gpt" };
    function filled() {
      let stored = vault({ revision: 4, aiConfig: mine });
      const setup = settings_on({
        load_vault: async () => stored,
        save_ai_settings: async (settings) => (stored = vault({ revision: 9, aiConfig: settings })),
        warm_model: async () => {},
      });
      setup.core.snapshot = stored;
      setup.settings.use_ai_settings({ ...mine });
      // Another entry saves its settings; `read` says whether this page has read the vault since.
      const elsewhere = (read: boolean) => {
        stored = vault({ revision: 5, aiConfig: theirs });
        if (read) setup.core.snapshot = stored;
      };
      return { ...setup, elsewhere };
    }

    it.each([
      ["an untouched form shows them", false, theirs.model],
      ["a form being edited keeps the user's text", true, "typed"],
    ])("when the vault is read again, %s", (_, edit, shown) => {
      const { settings, core, elsewhere } = filled();
      if (edit) settings.ai_edit.model = "typed";
      elsewhere(true);
      settings.follow_stored_ai();
      expect([settings.ai_edit.model, core.ai_settings.model]).toEqual([shown, theirs.model]);
    });

    it.each([
      ["after the page read the change", true],
      ["before the page read the change", false],
    ])("a save %s shows the new settings with a word, and saves only when asked again", async (_, read) => {
      const { settings, core, names, elsewhere } = filled();
      settings.ai_edit.model = "typed";
      elsewhere(read);
      settings.follow_stored_ai();
      await settings.save_model_settings();
      expect([names(), settings.ai_edit, core.notice]).toEqual([["load_vault"], theirs, "这些设置已在别处更改，已显示最新值。"]);
      settings.ai_edit.model = "typed again";
      await settings.save_model_settings();
      expect(names()).toEqual(["load_vault", "load_vault", "save_ai_settings", "warm_model"]);
      expect([core.ai_settings.model, core.notice]).toEqual(["typed again", "模型设置已保存"]);
    });
  });

  it("prepares the local model once at a time, shows its progress, and clears it at the end", async () => {
    const install = held<void>();
    const { settings, core, names } = settings_on({
      install_model: () => install.promise,
      save_ai_settings: async () => vault({ revision: 2 }),
      warm_model: async () => {},
    });
    const preparing = settings.prepare_model();
    expect(settings.model_progress?.stage).toBe("正在准备…");
    settings.take_model_progress({ stage: "下载", completed: 5, total: 10 });
    await settings.prepare_model();
    expect(names().filter((name) => name === "install_model")).toHaveLength(1);
    install.resolve();
    await preparing;
    expect(settings.model_progress).toBeNull();
    expect(settings.model_check).toBe("模型已就绪");
    expect(core.notice).toBe("本地模型已准备好，可以回首页记第一条了。");
  });

  it("ignores a progress event outside a preparation: the model settings stay usable", () => {
    const { settings } = settings_on();
    settings.take_model_progress({ stage: "下载", completed: 1, total: 2 });
    expect([settings.preparing, settings.model_progress]).toEqual([false, null]);
  });

  it("shows a failed preparation and unlocks the buttons again", async () => {
    const { settings, core } = settings_on({ install_model: () => Promise.reject(new Error("下载失败")) });
    await settings.prepare_model();
    expect([core.error, settings.model_progress]).toEqual(["下载失败", null]);
    // Beside the model's buttons, not at the top of the settings page.
    expect([core.error_place, core.error_at("model")]).toEqual(["model", "下载失败"]);
  });
});

describe("device unlock and the idle lock", () => {
  it("asks in the page's own dialog before switching device unlock on, and does nothing when declined", async () => {
    const browser_confirm = vi.fn(() => true);
    vi.stubGlobal("confirm", browser_confirm);
    const { settings, core, calls } = settings_on({ toggle_device_unlock: async () => {} });
    const declined = settings.toggle_auto_unlock();
    expect([core.confirmation.question, core.confirmation.yes_label]).toEqual(["开启自动解锁？能登录当前系统账户的人都能打开记忆库。", "开启"]);
    core.confirmation.answer(false);
    await declined;
    expect(calls).toEqual([]);
    const agreed = settings.toggle_auto_unlock();
    core.confirmation.answer(true);
    await agreed;
    expect(calls).toEqual([["toggle_device_unlock", [true]]]);
    expect([settings.device_unlock_on, settings.remember_device]).toEqual([true, true]);
    expect(browser_confirm).not.toHaveBeenCalled();
  });

  it("takes a lock while the question is open as a no", async () => {
    const { settings, core, calls } = settings_on({ toggle_device_unlock: async () => {} });
    const asking = settings.toggle_auto_unlock();
    core.reset_after_lock();
    await asking;
    expect([core.confirmation.question, calls]).toEqual([null, []]);
  });

  it("switches device unlock off without asking", async () => {
    const { settings, core } = settings_on({ toggle_device_unlock: async () => {} });
    settings.device_unlock_on = true;
    await settings.toggle_auto_unlock();
    expect(core.confirmation.question).toBeNull();
    expect([settings.device_unlock_on, settings.remember_device, core.notice]).toEqual([false, false, "已关闭自动解锁"]);
  });

  it.each([
    ["the desktop window", DESKTOP_WINDOW, true],
    ["local web", LOCAL_WEB, false],
  ])("takes device unlock from the vault status only in %s", (_, modes, on) => {
    const { settings } = settings_on({}, modes);
    settings.take_status({ exists: true, unlocked: true, entityCount: 0, deviceUnlockEnabled: true });
    expect(settings.device_unlock_on).toBe(on);
    expect(settings.idle_minutes).toBe(0);
  });

  it("keeps the idle lock unchanged when the application refuses it", async () => {
    const { settings, core, answers } = settings_on({ set_idle_minutes: async () => {} });
    await settings.choose_idle_minutes(15);
    expect([settings.idle_minutes, core.notice]).toEqual([15, "已保存"]);
    answers.set_idle_minutes = () => Promise.reject(new Error("Vault 已锁定"));
    await settings.choose_idle_minutes(60);
    expect([settings.idle_minutes, core.error]).toEqual([15, "Vault 已锁定"]);
  });
});

describe("the global shortcuts", () => {
  it("switches them to the opposite and takes the application's answer", async () => {
    const { settings, calls } = settings_on({
      set_quick_capture_enabled: async () => ({ enabled: false, shortcuts: [{ key: "Ctrl+Shift+Space", registered: false }] }),
    });
    await settings.toggle_shortcuts();
    expect(calls).toEqual([["set_quick_capture_enabled", [false]]]);
    expect(settings.quick_capture_status.shortcuts).toHaveLength(1);
  });

  it("drops a status read that no longer belongs to the page", async () => {
    const { settings } = settings_on({ read_quick_capture_status: async () => ({ enabled: false, shortcuts: [] }) });
    await settings.read_shortcuts(() => false);
    expect(settings.quick_capture_status.enabled).toBe(true);
    await settings.read_shortcuts(() => true);
    expect(settings.quick_capture_status.enabled).toBe(false);
  });
});
