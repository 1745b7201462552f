// The memory list's filters and search, the model's reading of a search
// question, and the favourite mark of an entity.
import type { PageCore } from "./page_core.svelte.ts";
import { now_iso } from "../records/shared.ts";
import type { PagePorts } from "./vault_port.ts";
import type { Snapshot } from "../records/records.ts";

export class Memory {
  /** A type group's label, or empty for every group. */
  memory_filter = $state("");
  needs_relations_filter = $state(false);
  search_text = $state("");
  search_interpretation = $state<{ search: string; region: string } | null>(null);

  private readonly core: PageCore;
  private readonly ports: PagePorts;

  constructor(core: PageCore, ports: PagePorts) {
    this.core = core;
    this.ports = ports;
    core.on_reset(() => {
      this.memory_filter = "";
      this.needs_relations_filter = false;
      this.search_text = "";
      this.search_interpretation = null;
    });
  }

  set_search_text(text: string): void {
    this.search_text = text;
    this.search_interpretation = null;
    this.core.error = "";
  }

  async interpret_search(): Promise<void> {
    const core = this.core;
    const question = this.search_text.trim();
    if (question === "" || core.busy) return;
    await core.while_busy(async (noted) => {
      const answer = await this.ports.ai_client(core.ai_settings).parseQuery(question, now_iso());
      core.still(noted);
      if (this.search_text.trim() === question) {
        this.search_interpretation = { search: String(answer.search ?? ""), region: String(answer.region ?? "") };
      }
    });
  }

  async toggle_favourite(entity_id: string, toggle: (tags: readonly string[]) => string[]): Promise<void> {
    const core = this.core;
    if (core.busy) return;
    const copy = JSON.parse(JSON.stringify(core.snapshot)) as Snapshot;
    const entity = copy.entities.find((item) => item.id === entity_id);
    if (!entity) return;
    entity.tags = toggle(entity.tags);
    entity.updatedAt = now_iso();
    await core.while_busy(async (noted) => {
      const saved = await this.ports.data.save_vault(copy);
      core.still(noted);
      core.snapshot = saved;
    });
  }

  /**
   * Saves a snapshot an editor built on the vault as it was opened. The saved
   * snapshot becomes the page's unless a lock or a reload moved the
   * generation on meanwhile (then null), even when the editor was closed.
   */
  async save_edited(snapshot: Snapshot, unlink_ids: string[] = []): Promise<Snapshot | null> {
    const core = this.core;
    const noted = core.generation;
    const saved = await this.ports.data.save_vault(snapshot, unlink_ids);
    if (core.generation !== noted || core.state !== "ready") return null;
    core.snapshot = saved;
    return saved;
  }
}
