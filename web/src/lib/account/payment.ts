// Where the account section may send a browser tab: a checkout or portal page
// only on the cloud service's payment hosts (the window's own rule), and the
// sign-in page only over https.
import settings from "../../../build-settings.json";
import { CLOUD_BASE_URL } from "../ai/index.ts";

export const PAYMENT_HOSTS: readonly string[] = [settings.paymentCheckoutHost, settings.paymentPortalHost];
export const BAD_PAYMENT_TEXT = "付款地址无效";

/** The payment page's address when it is https, on a payment host and without user information; else "付款地址无效". */
export function payment_url(text: unknown, hosts: readonly string[] = PAYMENT_HOSTS): string {
  let url: URL;
  try {
    url = new URL(String(text));
  } catch {
    throw new Error(BAD_PAYMENT_TEXT);
  }
  if (url.protocol !== "https:" || !hosts.includes(url.hostname) || url.username !== "" || url.password !== "") throw new Error(BAD_PAYMENT_TEXT);
  return url.href;
}

/** The page that confirms a device code: the service's own https address, else the cloud site's. */
export function verification_url(given: unknown, user_code: string): string {
  if (typeof given === "string") {
    try {
      const url = new URL(given);
      if (url.protocol === "https:" && url.username === "" && url.password === "") return url.href;
    } catch {
      // Falls back to the cloud site's page below.
    }
  }
  return `${CLOUD_BASE_URL}/device?user_code=${encodeURIComponent(user_code)}`;
}
