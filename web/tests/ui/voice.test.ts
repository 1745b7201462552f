// Voice: cancelling tells the application only when something was running,
// and the voice model's preparation.
import { describe, expect, it } from "vitest";
import { PageCore } from "../../src/lib/ui/page_core.svelte.ts";
import { Voice } from "../../src/lib/ui/voice.svelte.ts";
import { DESKTOP_WINDOW, fake_ports, held, PREVIEW, type Answers } from "./fakes.ts";

function voice_on(answers: Answers = {}, modes = DESKTOP_WINDOW) {
  const fake = fake_ports(answers, modes);
  const core = new PageCore(modes);
  return { ...fake, core, voice: new Voice(core, fake.ports) };
}

const READY = { supported: true, ready: true, model: "Whisper Small Q5_1", prerequisite: null };

describe("voice", () => {
  it("starts as supported only in the window", () => {
    expect(voice_on().voice.voice_status.supported).toBe(true);
    expect(voice_on({}, PREVIEW).voice.voice_status.supported).toBe(false);
  });

  it("tells the application to cancel only a running transcription, and counts every cancel", () => {
    const { voice, names } = voice_on({ cancel_voice_transcription: async () => {} });
    voice.cancel_recording();
    expect(names()).toEqual([]);
    voice.voice_busy = true;
    voice.cancel_recording();
    expect(names()).toEqual(["cancel_voice_transcription"]);
    expect(voice.recording_counter).toBe(2);
    expect([voice.recording, voice.voice_busy]).toEqual([false, false]);
  });

  it("prepares the voice model, reads the status again and says so", async () => {
    const { voice, core } = voice_on({ prepare_voice_model: async () => {}, read_voice_status: async () => READY });
    await voice.prepare_voice();
    expect(voice.voice_status.ready).toBe(true);
    expect([core.notice, voice.voice_preparing]).toEqual(["语音已就绪", false]);
  });

  it("drops a preparation that a lock overtook", async () => {
    const preparing = held<void>();
    const { voice, core, names } = voice_on({ prepare_voice_model: () => preparing.promise, cancel_voice_transcription: async () => {} });
    const running = voice.prepare_voice();
    core.reset_after_lock();
    preparing.resolve();
    await running;
    expect(names()).toEqual(["prepare_voice_model"]);
    expect([core.notice, voice.voice_preparing]).toEqual(["", false]);
  });

  it("reads the fixed preview status without asking anyone in the browser preview", async () => {
    const { voice, calls } = voice_on({}, PREVIEW);
    await voice.read_status(() => true);
    expect(calls).toEqual([]);
    expect(voice.voice_status.supported).toBe(false);
  });
});
