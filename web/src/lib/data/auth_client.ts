// The self-hosted server's sign-in service through the pinned better-auth
// client, with its two-factor and passkey plugins, at the page's own origin.
// Only the account operations the page uses are passed on; the client's
// session store is never subscribed (a subscribed store refetches the session
// on every focus and poll, behind the page's back).
import { passkeyClient } from "@better-auth/passkey/client";
import { createAuthClient } from "better-auth/client";
import { twoFactorClient } from "better-auth/client/plugins";
import type { AuthAnswer, AuthPort } from "./self_host.ts";

export function make_auth_port(origin: string): AuthPort {
  const client = createAuthClient({ baseURL: origin, plugins: [twoFactorClient(), passkeyClient()] });
  const plain = <T>(pending: Promise<unknown>) => pending as Promise<AuthAnswer<T>>;
  return {
    sign_in_email: (email, password) => plain(client.signIn.email({ email, password })),
    verify_totp: (code) => plain(client.twoFactor.verifyTotp({ code })),
    verify_backup_code: (code) => plain(client.twoFactor.verifyBackupCode({ code })),
    sign_in_passkey: () => plain(client.signIn.passkey()),
    enable_two_factor: (password) => plain(client.twoFactor.enable({ password })),
    disable_two_factor: (password) => plain(client.twoFactor.disable({ password })),
    add_passkey: (name) => plain(client.passkey.addPasskey({ name })),
    list_passkeys: () => plain(client.passkey.listUserPasskeys()),
    delete_passkey: (id) => plain(client.passkey.deletePasskey({ id })),
    get_session: () => plain(client.getSession()),
    list_sessions: () => plain(client.listSessions()),
    revoke_session: (token) => plain(client.revokeSession({ token })),
  };
}
