// The self-hosted server edition's part of the page: its sign-in screen (the
// lock screen's "access" state), its "服务器登录" section on the Settings page,
// and "导入服务器同步副本", which restores the server's sync copy as an
// encrypted backup (the restore form asks for its password).
import { ServerSecurity } from "../account/server_security.svelte.ts";
import { ServerSignIn } from "../account/server_sign_in.svelte.ts";
import type { Files } from "./files.svelte.ts";
import type { PageCore } from "./page_core.svelte.ts";
import type { Session } from "./session.svelte.ts";
import type { PagePorts } from "./vault_port.ts";

export interface SelfHostNeeds {
  session: Session;
  files: Files;
}

export class SelfHost {
  private readonly core: PageCore;
  private readonly ports: PagePorts;
  private readonly needs: SelfHostNeeds;

  constructor(core: PageCore, ports: PagePorts, needs: SelfHostNeeds) {
    this.core = core;
    this.ports = ports;
    this.needs = needs;
  }

  /** The sign-in screen; a successful sign-in runs the page's start-up again. */
  sign_in_screen(): ServerSignIn {
    return new ServerSignIn({ data: this.ports.data, authenticated: () => this.needs.session.start() });
  }

  security_section(): ServerSecurity {
    return new ServerSecurity({
      data: this.ports.data,
      ask: (question, yes_label) => this.core.confirmation.ask(question, yes_label),
    });
  }

  async import_server_copy(): Promise<void> {
    if (this.core.busy) return;
    await this.core.shown(async () => {
      const text = await this.ports.data.read_server_copy();
      await this.needs.files.handle_file_text("restore", text);
    });
  }
}
