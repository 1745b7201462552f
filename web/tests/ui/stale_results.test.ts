// Every asynchronous action notes the generation it started in: its answer
// (or failure) that arrives after a lock is dropped, so nothing of the
// locked vault comes back and the lock screen shows no late error.
import { describe, expect, it } from "vitest";
import type { AppRoot } from "../../src/lib/ui/app_root.svelte.ts";
import type { Snapshot } from "../../src/lib/records/records.ts";
import { proposal as content } from "../proposal/fixtures.ts";
import { capture, fake_root, held, proposal, vault, type Answers } from "./fakes.ts";

const SENTENCE = "午餐22.5";
const page_vault = vault({
  revision: 5,
  entities: [{ id: "e1", name: "Kumo", category: "Generic", status: "ACTIVE", privacy: "PRIVATE", tags: [], fields: [], createdAt: "", updatedAt: "" }],
  captures: [capture("c1", SENTENCE)],
  proposals: [proposal("p1", "c1"), proposal("p0", "c0", { status: "CONFIRMED", undo: { appliedRevision: 5 } as never })],
});
const late = vault({ revision: 9 });

type Case = [string, keyof Answers, (root: AppRoot) => Promise<unknown>];
const CASES: Case[] = [
  ["confirming the open proposal", "confirm_pending_proposal", (root) => root.capture.confirm_open_proposal(content({ uncertainty: ["x"] }))],
  ["saving for later", "revise_pending_proposal", (root) => root.capture.save_for_later(content())],
  ["removing from the inbox", "dismiss_pending_capture", (root) => root.capture.dismiss_capture_now("c1")],
  ["undoing the latest change", "undo_confirmed_change", (root) => root.capture.undo_latest()],
  ["staging the ledger page's proposal", "begin_capture", (root) => root.capture.stage_ledger_proposal(SENTENCE, content())],
  ["marking a favourite", "save_vault", (root) => root.memory.toggle_favourite("e1", (tags) => [...tags, "favorite"])],
  ["confirming an import", "import_file", (root) => root.files.confirm_import()],
  ["saving the model settings", "save_ai_settings", (root) => root.settings.save_model_settings()],
  ["preparing the local model", "install_model", (root) => root.settings.prepare_model()],
];

function started(operation: keyof Answers) {
  const answer = held<Snapshot>();
  const fake = fake_root({
    [operation]: () => answer.promise,
    load_vault: async () => late,
    lock_now: async () => {},
    cancel_voice_transcription: async () => {},
  });
  const { root } = fake;
  root.core.state = "ready";
  root.core.snapshot = page_vault;
  root.navigation.selected_proposal = "p1";
  root.files.import_preview = { text: "{}", summary: "" };
  return { ...fake, answer };
}

describe("a lock overtakes an action", () => {
  it.each(CASES)("%s: a late answer changes nothing", async (_, operation, act) => {
    const { root, answer } = started(operation);
    const acting = act(root).catch(() => {});
    await root.session.lock_vault_now();
    answer.resolve(late);
    await acting;
    expect(root.core.state).toBe("unlock");
    expect([root.core.snapshot.revision, root.core.error, root.core.notice, root.core.busy]).toEqual([0, "", "", false]);
  });

  it.each(CASES)("%s: a late failure shows nothing on the lock screen", async (_, operation, act) => {
    const { root, answer } = started(operation);
    const acting = act(root);
    await root.session.lock_vault_now();
    answer.reject(new Error("Vault 已锁定"));
    await expect(acting).resolves.toBeUndefined();
    expect([root.core.error, root.core.busy]).toEqual(["", false]);
  });

  it("keeps the busy flag of an action that started after the lock", async () => {
    const { root, answer } = started("dismiss_pending_capture");
    const acting = root.capture.dismiss_capture_now("c1");
    await root.session.lock_vault_now();
    root.core.busy = true;
    answer.resolve(late);
    await acting;
    expect(root.core.busy).toBe(true);
  });
});
