// The application root: builds the page's features on one set of ports and
// runs the page's life: the window listeners (keyboard, focus, online,
// visibility), the 30-second poll, the application's events, and start-up.
// The screens take the features they use from the context (`context.ts`).
import { CaptureInbox } from "./capture.svelte.ts";
import { Files } from "./files.svelte.ts";
import { Ledger } from "./ledger.svelte.ts";
import { Memory } from "./memory.svelte.ts";
import { Navigation } from "./navigation.svelte.ts";
import { PageCore } from "./page_core.svelte.ts";
import { SelfHost } from "./self_host.svelte.ts";
import { POLL_MS, Session } from "./session.svelte.ts";
import { Settings } from "./settings.svelte.ts";
import { SyncCloud } from "./sync_cloud.svelte.ts";
import { page_ports, type PagePorts } from "./vault_port.ts";
import type { Progress } from "../records/records.ts";
import { Voice } from "./voice.svelte.ts";

type EndSubscription = () => Promise<void>;

export class AppRoot {
  readonly core: PageCore;
  readonly voice: Voice;
  readonly navigation: Navigation;
  readonly memory: Memory;
  readonly settings: Settings;
  readonly sync: SyncCloud;
  readonly session: Session;
  readonly capture: CaptureInbox;
  readonly files: Files;
  readonly ledger: Ledger;
  readonly self_host: SelfHost;

  private readonly ports: PagePorts;
  private interval: ReturnType<typeof setInterval> | null = null;
  private subscriptions: EndSubscription[] = [];
  private mounted = false;
  private readonly teardown: (() => void)[] = [];

  constructor(ports: PagePorts = page_ports()) {
    this.ports = ports;
    const core = new PageCore(ports.modes);
    this.core = core;
    this.voice = new Voice(core, ports);
    this.navigation = new Navigation(core, this.voice);
    this.memory = new Memory(core, ports);
    this.settings = new Settings(core, ports);
    this.sync = new SyncCloud(core, ports, () => this.session.start());
    this.session = new Session(core, ports, { settings: this.settings, voice: this.voice, sync: this.sync });
    this.capture = new CaptureInbox(core, ports, this.voice, this.navigation);
    this.files = new Files(core, ports, {
      session: this.session,
      settings: this.settings,
      navigation: this.navigation,
      sync: this.sync,
    });
    this.ledger = new Ledger(core, ports, { capture: this.capture, files: this.files, navigation: this.navigation });
    this.self_host = new SelfHost(core, ports, { session: this.session, files: this.files });
  }

  // --- life cycle ---------------------------------------------------------

  mount(): void {
    this.mounted = true;
    const on_key = (event: KeyboardEvent) => this.on_key(event);
    const on_wake = () => void this.session.poll();
    window.addEventListener("keydown", on_key);
    window.addEventListener("focus", on_wake);
    window.addEventListener("online", on_wake);
    document.addEventListener("visibilitychange", on_wake);
    this.teardown.push(() => {
      window.removeEventListener("keydown", on_key);
      window.removeEventListener("focus", on_wake);
      window.removeEventListener("online", on_wake);
      document.removeEventListener("visibilitychange", on_wake);
    });
    this.interval = setInterval(() => void this.session.poll(), POLL_MS);
    if (this.ports.modes.is_window) this.subscribe_events();
    void this.session.start();
  }

  unmount(): void {
    this.mounted = false;
    this.core.dispose();
    this.voice.cancel_recording();
    for (const end of this.subscriptions.splice(0)) void end().catch(() => {});
    if (this.interval) clearInterval(this.interval);
    this.sync.dispose();
    for (const undo of this.teardown.splice(0)) undo();
  }

  private subscribe_events(): void {
    const keep = (pending: Promise<EndSubscription>) =>
      pending
        .then((end) => {
          // A subscription that completes after the unmount ends at once.
          if (this.mounted) this.subscriptions.push(end);
          else void end().catch(() => {});
        })
        .catch(() => {});
    const listen = this.ports.data.listen_app_event;
    keep(listen("tarnu-model-progress", (payload) => this.settings.take_model_progress(payload as Progress)));
    keep(listen("tarnu-voice-progress", (payload) => this.voice.take_progress(payload as Progress)));
    keep(
      listen("tarnu-quick-capture", (payload) => {
        const mode = payload === "clipboard" || payload === "voice" ? payload : "text";
        this.capture.open_quick_capture(mode);
      }),
    );
  }

  // --- keyboard ---------------------------------------------------------------

  on_key(event: KeyboardEvent): void {
    const state = this.core.state;
    const command = event.ctrlKey || event.metaKey;
    const composing = event.isComposing || event.keyCode === 229;
    if (command && event.shiftKey && event.key.toLowerCase() === "l" && !event.repeat && !composing) {
      event.preventDefault();
      if (state === "ready") void this.session.lock_vault_now();
      else if (state === "unlock" && this.settings.device_unlock_on) void this.session.unlock_device_now();
      return;
    }
    if (state === "ready" && command && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "k") {
      event.preventDefault();
      this.capture.open_quick_capture("text");
      return;
    }
    if (event.key === "Escape" && this.voice.held) {
      event.preventDefault();
      this.voice.cancel_recording();
      return;
    }
    if (this.ports.modes.is_window || event.repeat || composing || !command) return;
    if (event.shiftKey && event.code === "Space") {
      event.preventDefault();
      this.capture.open_quick_capture("text");
    } else if (event.altKey && (event.code === "KeyV" || event.code === "KeyR")) {
      event.preventDefault();
      this.capture.open_quick_capture(event.code === "KeyV" ? "clipboard" : "voice");
    }
  }
}
