// Which page the shell shows and what is open on it: the selected entity and
// proposal, the graph's centre, the view of Explore, and the open flags of the
// entity editor and the relation-completion dialog. Leaving a page cancels a
// recording in progress.
import type { PageCore } from "./page_core.svelte.ts";
import type { Voice } from "./voice.svelte.ts";

export type PageName = "home" | "ledger" | "memory" | "explore" | "inbox" | "settings";

export const PAGES: readonly { page: PageName; label: string }[] = [
  { page: "home", label: "首页" },
  { page: "ledger", label: "账本" },
  { page: "memory", label: "记忆" },
  { page: "explore", label: "关系图" },
  { page: "inbox", label: "待确认" },
  { page: "settings", label: "设置" },
];

export class Navigation {
  current_page = $state<PageName>("home");
  selected_entity = $state<string | null>(null);
  selected_proposal = $state<string | null>(null);
  graph_root = $state<string | null>(null);
  came_from_graph = $state(false);
  explore_view = $state<"relations" | "money">("relations");
  editor_open = $state(false);
  editing_entity = $state<string | null>(null);
  completion_open = $state(false);

  private readonly voice: Voice;

  constructor(core: PageCore, voice: Voice) {
    this.voice = voice;
    core.on_reset(() => {
      this.editor_open = false;
      this.editing_entity = null;
      this.completion_open = false;
      this.selected_entity = null;
      this.selected_proposal = null;
      this.graph_root = null;
      this.came_from_graph = false;
    });
  }

  show_page(page: PageName): void {
    if (this.voice.held) this.voice.cancel_recording();
    this.current_page = page;
    if (page !== "inbox") this.selected_proposal = null;
    // A page shown from the navigation starts at its top: Memory at its
    // list, not at a detail left open earlier; `open_entity` opens one.
    this.selected_entity = null;
    this.came_from_graph = false;
  }

  open_entity(id: string, from_graph = false): void {
    this.selected_entity = id;
    this.came_from_graph = from_graph;
    this.current_page = "memory";
  }

  back_from_entity(): void {
    const to_graph = this.came_from_graph;
    this.selected_entity = null;
    this.came_from_graph = false;
    if (to_graph) this.current_page = "explore";
  }

  show_graph(): void {
    this.graph_root = this.selected_entity;
    this.current_page = "explore";
  }

  open_proposal(id: string): void {
    this.selected_proposal = id;
  }

  open_editor(id: string | null): void {
    this.editing_entity = id;
    this.editor_open = true;
  }
}
