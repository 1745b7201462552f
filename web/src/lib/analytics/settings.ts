// Build settings of the finance views. The exchange-rate service's origin is
// kept in web/build-settings.json, the one place it is written: the page
// reads it here, and the window's and the local web server's content security
// policies read the same file so that they allow connections to it.
import settings from "../../../build-settings.json";

function read_origin(value: unknown): string {
  if (typeof value !== "string") throw new Error("exchangeRateOrigin must be a text");
  const url = new URL(value);
  if (url.protocol !== "https:" || url.origin !== value) throw new Error("exchangeRateOrigin must be an https origin");
  return url.origin;
}

export const EXCHANGE_RATE_ORIGIN: string = read_origin(settings.exchangeRateOrigin);
