// What the AI layer needs of the vault snapshot, of the page's proposal
// engine and of the bookkeeping parser, and of the application. The
// proposal engine and the bookkeeping parser live in their own modules; the
// layer takes them through `PageEngine` so that it depends only on their
// functions, never on how they are built.
import type { AccountInput, AccountKind, FinanceAction } from "../money";
import type { PageProposal } from "../records/proposal_schema";
import type { Entity, Field, Relation, Snapshot, VaultEvent } from "../records/records.ts";

// The snapshot as the layer reads it: each view a `Pick` of the vault's
// record types (lib/records).
export type AiField = Readonly<Pick<Field, "key" | "privacy">>;

export type AiEntity = Readonly<Pick<Entity, "id" | "name" | "category" | "status" | "privacy">> & {
  readonly fields?: readonly AiField[];
};

export type AiRelation = Readonly<Pick<Relation, "id" | "sourceId" | "targetId" | "type" | "privacy">>;

export type AiEvent = Readonly<Pick<VaultEvent, "id" | "entityId" | "type" | "dueAt">>;

export type AiSnapshot = Pick<Snapshot, "ledgerAccounts" | "transactions" | "allocationRules" | "financeRecords"> & {
  entities: readonly AiEntity[];
  relations?: readonly AiRelation[];
  events?: readonly AiEvent[];
};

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
