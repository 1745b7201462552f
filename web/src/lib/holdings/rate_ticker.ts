// The holdings view's rate refresh: once on showing, then every minute while
// the document is visible, one request at a time, stopped when the view goes.
// Each tick asks past the rates cache, so a tick always fetches.
import { fetch_exchange_rates, type ExchangeRates } from "../analytics/index.ts";

export const RATE_TICK_MS = 60_000;

export interface RateTickerHost {
  loading(on: boolean): void;
  rates(result: ExchangeRates): void;
  failed(message: string): void;
}

export class RateTicker {
  private timer: ReturnType<typeof setInterval> | null = null;
  private running = false;
  private stopped = false;

  constructor(
    private readonly host: RateTickerHost,
    private readonly fetch_rates: (options: { fresh?: boolean }) => Promise<ExchangeRates> = fetch_exchange_rates,
    private readonly visible: () => boolean = () => document.visibilityState === "visible",
  ) {}

  start(): void {
    void this.refresh();
    this.timer = setInterval(() => {
      if (this.visible()) void this.refresh(true);
    }, RATE_TICK_MS);
  }

  stop(): void {
    this.stopped = true;
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  /** Refreshes unless a refresh is running; `fresh` skips the cache. */
  async refresh(fresh = false): Promise<void> {
    if (this.running || this.stopped) return;
    this.running = true;
    this.host.loading(true);
    try {
      const result = await this.fetch_rates({ fresh });
      if (!this.stopped) this.host.rates(result);
    } catch (error) {
      if (!this.stopped) this.host.failed(error instanceof Error ? error.message : String(error));
    } finally {
      this.running = false;
      if (!this.stopped) this.host.loading(false);
    }
  }
}
