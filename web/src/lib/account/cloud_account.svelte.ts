// The cloud account section: device-code sign-in (polled every 5 seconds),
// sign-out, the balance and model choice, and the checkout and portal pages.
// Outside the window a payment or sign-in page opens in a tab prepared before
// the first await (a later window.open is blocked), closed again when the
// action fails; the window opens pages itself.
import { error_text } from "../transport/index.ts";
import type { DataLayer } from "../data/data_layer.ts";
import type { PageModes } from "../transport/modes.ts";
import { payment_url, verification_url } from "./payment.ts";
import { CLOUD_LINK_FAILED_TEXT } from "./server_rules.ts";

export const ACCOUNT_POLL_MS = 5_000;
export const NO_TAB_TEXT = "请允许打开付款页面后重试";

export interface PreparedTab {
  go(url: string): void;
  close(): void;
}

/** An empty tab whose opener is cut, so it can still be sent somewhere later; null when the browser blocks it. */
export function prepare_tab(): PreparedTab | null {
  const tab = window.open("about:blank", "_blank");
  if (!tab) return null;
  tab.opener = null;
  return { go: (url) => tab.location.replace(url), close: () => tab.close() };
}

export interface Balance {
  selectedModel?: string;
  models?: { id: string; name: string }[];
  canChooseModels?: boolean;
  unlimited?: boolean;
  total?: number | null;
  monthly?: number | null;
  topup?: number | null;
}

export interface AccountNeeds {
  data: DataLayer;
  modes: PageModes;
  changed(): Promise<void>;
  open_tab?: () => PreparedTab | null;
  new_id?: () => string;
}

export const CURRENCIES = [
  { value: "cny", label: "CNY ¥20" },
  { value: "hkd", label: "HKD HK$23.50" },
  { value: "usd", label: "USD US$2.99" },
] as const;

function failure_text(error: unknown): string {
  return error_text(error) || "操作失败，请重试";
}

export class CloudAccount {
  connected = $state(false);
  email = $state("");
  busy = $state(false);
  message = $state("");
  user_code = $state("");
  verification = $state("");
  features = $state<{ cloud?: boolean; billing?: boolean }>({});
  balance = $state<Balance | null>(null);
  selected_model = $state("");
  currency = $state<"cny" | "hkd" | "usd">("cny");

  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private checkout_ids: Record<string, string> = {};
  private readonly needs: AccountNeeds;
  private readonly open_tab: () => PreparedTab | null;
  private readonly new_id: () => string;

  constructor(needs: AccountNeeds) {
    this.needs = needs;
    this.open_tab = needs.open_tab ?? prepare_tab;
    this.new_id = needs.new_id ?? (() => crypto.randomUUID());
  }

  close(): void {
    this.closed = true;
    this.stop_poll();
  }

  /** 刷新: reads the account again and says why when that fails. */
  async load(): Promise<void> {
    await this.run(() => this.read());
  }

  /**
   * The read when the section opens. Its failure is not shown: a user who
   * never used the cloud is not told that it is unreachable; the next cloud
   * action the user starts says so.
   */
  async load_on_open(): Promise<void> {
    await this.run(() => this.read(), true);
  }

  async sign_in(): Promise<void> {
    if (this.busy || this.user_code) return;
    const tab = this.needs.modes.is_window ? null : this.open_tab();
    await this.run(async () => {
      try {
        this.stop_poll();
        const started = (await this.needs.data.start_cloud_sign_in()) as { userCode?: unknown; verificationUrl?: unknown };
        const code = typeof started.userCode === "string" ? started.userCode : "";
        if (!code) {
          tab?.close();
          return;
        }
        this.user_code = code;
        this.verification = verification_url(started.verificationUrl, code);
        tab?.go(this.verification);
        this.schedule_poll();
      } catch (error) {
        tab?.close();
        throw error;
      }
    });
  }

  async sign_out(): Promise<void> {
    this.stop_poll();
    this.user_code = "";
    await this.run(async () => {
      try {
        await this.needs.data.sign_out_cloud();
      } finally {
        await this.needs.changed();
        await this.read();
      }
    });
  }

  async buy(kind: "monthly" | "topup"): Promise<void> {
    const key = `${kind}:${this.currency}`;
    const id = (this.checkout_ids[key] ??= this.new_id());
    await this.open_payment(() => this.needs.data.cloud_request("/api/account/checkout", { kind, currency: this.currency, requestId: id }));
  }

  async manage(): Promise<void> {
    await this.open_payment(() => this.needs.data.cloud_request("/api/account/portal", {}));
  }

  async choose_model(model: string): Promise<void> {
    await this.run(async () => {
      const balance = (await this.needs.data.cloud_request("/api/account/model", { model })) as Balance;
      this.balance = balance;
      this.selected_model = String(balance?.selectedModel ?? model);
    });
  }

  /** Whether a model may be chosen: any when the balance allows choosing, else only the first. */
  choosable(index: number): boolean {
    return Boolean(this.balance?.canChooseModels) || index === 0;
  }

  async open_pricing(): Promise<void> {
    await this.run(() => this.needs.data.open_cloud_page("/pricing"));
  }

  private async open_payment(ask: () => Promise<unknown>): Promise<void> {
    const in_window = this.needs.modes.is_window;
    const tab = in_window ? null : this.open_tab();
    await this.run(async () => {
      try {
        if (!in_window && !tab) throw new Error(NO_TAB_TEXT);
        const answer = (await ask()) as { url?: unknown } | null;
        if (in_window) {
          await this.needs.data.open_payment_page(String(answer?.url ?? ""));
        } else {
          tab?.go(payment_url(answer?.url));
        }
      } catch (error) {
        tab?.close();
        throw error;
      }
    });
  }

  private async read(): Promise<void> {
    const data = this.needs.data;
    this.checkout_ids = {};
    const status = (await data.read_cloud_status()) as { connected?: boolean; email?: unknown };
    this.connected = Boolean(status?.connected);
    this.email = typeof status?.email === "string" ? status.email : "";
    this.features = ((await data.cloud_request("/api/features")) ?? {}) as { cloud?: boolean; billing?: boolean };
    this.balance = this.connected ? ((await data.cloud_request("/api/account/balance")) as Balance) : null;
    this.selected_model = String(this.balance?.selectedModel ?? "");
  }

  private schedule_poll(): void {
    this.timer = setTimeout(() => void this.poll(), ACCOUNT_POLL_MS);
  }

  private stop_poll(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async poll(): Promise<void> {
    this.timer = null;
    if (this.closed) return;
    try {
      const answer = await this.needs.data.poll_cloud_sign_in();
      if (this.closed) return;
      if (answer.pending) {
        this.schedule_poll();
        return;
      }
      this.user_code = "";
      await this.read();
      this.message = "已登录";
      await this.needs.changed();
      if (this.needs.modes.is_selfhost) await this.link_server();
    } catch (error) {
      this.user_code = "";
      this.message = error instanceof Error || typeof error === "string" ? failure_text(error) : "登录失败，请重新连接";
    }
  }

  /** The self-hosted server follows the account just signed in to; a refusal leaves the retry to the sync settings. */
  private async link_server(): Promise<void> {
    try {
      await this.needs.data.server_request("/api/security/cloud-link", {});
    } catch {
      this.message = CLOUD_LINK_FAILED_TEXT;
    }
  }

  private async run(action: () => Promise<void>, quiet = false): Promise<void> {
    this.busy = true;
    this.message = "";
    try {
      await action();
    } catch (error) {
      if (!quiet) this.message = failure_text(error);
    } finally {
      this.busy = false;
    }
  }
}
