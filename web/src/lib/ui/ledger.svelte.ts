// What the ledger page does to the vault: direct changes checked by the
// ledger rules (with the history guard) and saved at once as a whole
// snapshot; entries from text and reversals staged for the inbox; the CSV
// download; the model's reading of a sentence or a question; and the seam
// to the entity editor.
import { model_transport, parse_ledger_query, parse_ledger_text } from "../ai/index.ts";
import type { LedgerQuery } from "../analytics/index.ts";
import type { PageProposal } from "../bookkeeping/proposal.ts";
import { check_ledger, now_iso } from "../money/index.ts";
import { page_ai_env } from "./page_ai.ts";
import type { CaptureInbox } from "./capture.svelte.ts";
import type { Files } from "./files.svelte.ts";
import type { Navigation } from "./navigation.svelte.ts";
import type { PageCore } from "./page_core.svelte.ts";
import type { PagePorts } from "./vault_port.ts";
import type { Snapshot } from "../records/records.ts";

export class Ledger {
  private readonly core: PageCore;
  private readonly ports: PagePorts;
  private readonly capture: CaptureInbox;
  private readonly files: Files;
  private readonly navigation: Navigation;

  constructor(core: PageCore, ports: PagePorts, parts: { capture: CaptureInbox; files: Files; navigation: Navigation }) {
    this.core = core;
    this.ports = ports;
    this.capture = parts.capture;
    this.files = parts.files;
    this.navigation = parts.navigation;
  }

  /**
   * Checks and saves a changed copy of the snapshot; true once saved. A
   * refusal shows as the page's error and changes nothing. `checked` false
   * skips the ledger check (a change of graph fields only).
   */
  async save(copy: Snapshot, checked = true): Promise<boolean> {
    const core = this.core;
    if (core.busy) return false;
    let saved = false;
    await core.while_busy(async () => {
      if (checked) check_ledger(copy, core.snapshot);
      core.snapshot = await this.ports.data.save_vault(copy);
      core.error = "";
      saved = true;
    });
    return saved;
  }

  /** Stages a text and its proposal as a capture for review in the inbox. */
  stage(text: string, proposal: PageProposal): Promise<void> {
    return this.capture.stage_ledger_proposal(text, proposal);
  }

  download(filename: string, text: string): Promise<void> {
    return this.core.shown(async () => void (await this.files.save_file(filename, text)));
  }

  /**
   * Opens the entity editor on an entity or a new one, through the same
   * navigation flags as Home and Memory: the shell shows the editor where it
   * has one, and nothing else changes where it has none.
   */
  edit(id: string | null): void {
    this.navigation.open_editor(id);
  }

  /** The model's proposal for a sentence about money. */
  read_sentence(text: string): Promise<PageProposal> {
    const env = page_ai_env(this.ports.data);
    return parse_ledger_text(env, this.core.ai_settings, text, this.core.snapshot, model_transport(env), now_iso());
  }

  /** The model's reading of a question about the ledger. */
  read_query(text: string): Promise<LedgerQuery> {
    const env = page_ai_env(this.ports.data);
    return parse_ledger_query(env, this.core.ai_settings, text, this.core.snapshot, model_transport(env), now_iso());
  }
}
