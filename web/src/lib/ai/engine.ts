// What the AI layer needs of the vault snapshot, of the page's proposal
// engine and of the bookkeeping parser, and of the application. The
// proposal engine and the bookkeeping parser live in their own modules; the
// layer takes them through `PageEngine` so that it depends only on their
// functions, never on how they are built.
import type { AccountInput, AccountKind, FinanceAction, LedgerSnapshot } from "../money";
import type { PageProposal } from "../records/proposal_schema";

export interface AiField {
  readonly key: string;
  readonly privacy: string;
}

export interface AiEntity {
  readonly id: string;
  readonly name: string;
  readonly category: string;
  readonly status: string;
  readonly privacy: string;
  readonly fields?: readonly AiField[];
}

export interface AiRelation {
  readonly id: string;
  readonly sourceId: string;
  readonly targetId: string;
  readonly type: string;
  readonly privacy: string;
}

export interface AiEvent {
  readonly id: string;
  readonly entityId: string;
  readonly type: string;
  readonly dueAt?: string | null;
}

export interface AiSnapshot extends Omit<LedgerSnapshot, "entities"> {
  entities: readonly AiEntity[];
  relations?: readonly AiRelation[];
  events?: readonly AiEvent[];
}

/** The functions of the proposal engine and the bookkeeping parser that the AI layer calls. */
export interface PageEngine {
  page_has_remove_intent(text: string): boolean;
  parse_model_json(reply: string): unknown;
  check_proposal(proposal: PageProposal, snapshot: AiSnapshot, raw_text: string): void;
  empty_proposal(): PageProposal;
  list_candidate_accounts(snapshot: AiSnapshot, asset?: string): AccountInput[];
  resolve_account(
    snapshot: AiSnapshot,
    actions: FinanceAction[],
    name_or_id: string,
    kind: AccountKind,
    asset: string,
    fallback_name: string,
  ): AccountInput;
  reconcile_proposed_accounts(snapshot: AiSnapshot, actions: readonly FinanceAction[]): FinanceAction[];
  page_check_amount_evidence(actions: readonly FinanceAction[], raw_text: string): string[];
  guess_expense_category(text: string): string;
}

/**
 * The application's model and cloud calls, as the page's data layer offers
 * them under these names: the layer never calls a command itself.
 */
export interface AiBackend {
  ai_chat(request: unknown): Promise<unknown>;
  ai_health(config: unknown): Promise<unknown>;
  cloud_request(path: string, body?: unknown): Promise<unknown>;
  read_cloud_status(): Promise<unknown>;
}

/** The page's reach: its mode, the application's calls, fetch and the random source. */
export interface AiPlatform {
  has_backend: boolean;
  backend: AiBackend;
  fetch: typeof fetch;
  random_uuid(): string;
}

export interface AiEnv extends AiPlatform {
  engine: PageEngine;
}
