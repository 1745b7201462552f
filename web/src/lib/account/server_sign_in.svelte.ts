// The self-hosted edition's sign-in screen, shown on the lock screen instead
// of the access form: the first account's set-up while the server has none,
// else email sign-in, then a second factor (a TOTP code or a backup code)
// when the account has one, or a passkey. The password, the code and the
// set-up token are cleared after every success; failures show their message.
import { run_busy } from "./busy_action.ts";
import type { DataLayer } from "../data/data_layer.ts";
import { passkeys_offered, SETUP_PASSWORD_MIN, SHORT_SETUP_PASSWORD_TEXT } from "./server_rules.ts";

export type SignInStep = "loading" | "setup" | "password" | "second-factor";

export interface SignInNeeds {
  data: DataLayer;
  /** Runs the page's start-up again once a session exists. */
  authenticated(): Promise<void>;
}

export class ServerSignIn {
  step = $state<SignInStep>("loading");
  passkeys = $state(false);
  email = $state("");
  password = $state("");
  setup_token = $state("");
  code = $state("");
  use_backup_code = $state(false);
  busy = $state(false);
  error = $state("");

  private readonly needs: SignInNeeds;

  constructor(needs: SignInNeeds) {
    this.needs = needs;
  }

  /** Asks the server whether an account exists yet and whether it offers passkeys. */
  async open(): Promise<void> {
    await this.run(async () => {
      const answer = (await this.needs.data.server_request("/api/setup")) as { required?: unknown } | null;
      this.passkeys = passkeys_offered(answer, this.needs.data.passkeys_possible());
      this.step = answer?.required === true ? "setup" : "password";
    });
    // A server that does not answer still gets the sign-in form, with the failure above it.
    if (this.step === "loading") this.step = "password";
  }

  async submit_setup(): Promise<void> {
    if (this.busy) return;
    if (this.password.length < SETUP_PASSWORD_MIN) {
      this.error = SHORT_SETUP_PASSWORD_TEXT;
      return;
    }
    await this.run(async () => {
      await this.needs.data.server_request("/api/setup", {
        email: this.email,
        password: this.password,
        setupToken: this.setup_token,
      });
      // The account exists now: should the server not have signed it in, the sign-in form follows.
      this.step = "password";
      await this.succeeded();
    });
  }

  async submit_password(): Promise<void> {
    if (this.busy) return;
    await this.run(async () => {
      const answer = await this.needs.data.server_sign_in_email(this.email, this.password);
      if (answer.two_factor) {
        this.password = "";
        this.code = "";
        this.step = "second-factor";
        return;
      }
      await this.succeeded();
    });
  }

  async submit_second_factor(): Promise<void> {
    if (this.busy) return;
    const code = this.code.trim();
    await this.run(async () => {
      if (this.use_backup_code) await this.needs.data.server_verify_backup_code(code);
      else await this.needs.data.server_verify_totp(code);
      await this.succeeded();
    });
  }

  toggle_backup_code(): void {
    this.use_backup_code = !this.use_backup_code;
    this.code = "";
    this.error = "";
  }

  async sign_in_with_passkey(): Promise<void> {
    if (this.busy || !this.passkeys) return;
    await this.run(async () => {
      await this.needs.data.server_sign_in_passkey();
      await this.succeeded();
    });
  }

  private async succeeded(): Promise<void> {
    this.password = "";
    this.code = "";
    this.setup_token = "";
    await this.needs.authenticated();
  }

  private async run(action: () => Promise<void>): Promise<void> {
    await run_busy(this, action);
  }
}
