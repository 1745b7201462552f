// The vault records as the page holds them: the JSON forms the back end
// answers (keys in their declaration order), read here only as far as the
// page uses them. Ledger records are the money module's own forms.
import type { LedgerSnapshot } from "../money/index.ts";
import type { PageProposal } from "./proposal_schema.ts";

export type Privacy = "PUBLIC" | "PRIVATE" | "SECRET";

/**
 * Whether a record is SECRET: the one test of a record's privacy. A record
 * without privacy (an account in its input form) is not: it reads as PRIVATE.
 */
export function is_secret(record: { readonly privacy?: string | undefined }): boolean {
  return record.privacy === "SECRET";
}

export interface SourceOfTruth {
  kind: string;
  provider?: string | null;
  reference?: string | null;
}

export interface Field {
  id: string;
  entityId: string;
  key: string;
  valueType: string;
  value: unknown;
  privacy: string;
  searchable: boolean;
  sourceOfTruth?: SourceOfTruth | null;
}

export interface Entity {
  id: string;
  name: string;
  templateId?: string | null;
  category: string;
  status: string;
  privacy: string;
  tags: string[];
  fields: Field[];
  createdAt: string;
  updatedAt: string;
}

export interface Relation {
  id: string;
  sourceId: string;
  type: string;
  targetId: string;
  note?: string | null;
  privacy: string;
  createdAt: string;
}

// Named `VaultEvent` so it never shadows the browser's own `Event`.
export interface VaultEvent {
  id: string;
  entityId: string;
  type: string;
  dueAt?: string | null;
  duePrecision?: string | null;
  recurrence?: string | null;
  policy?: string | null;
  status: string;
  note?: string | null;
}

export type InputType = "text" | "clipboard" | "voice";

export interface Capture {
  id: string;
  rawText: string;
  inputType: string;
  timestamp: string;
  status: string;
}

// The records one change replaced or added, by kind.
export interface ChangeRecords {
  entities: Entity[];
  relations: Relation[];
  events: VaultEvent[];
}

export interface ProposalUndo {
  appliedRevision: number;
  before: ChangeRecords;
  after: ChangeRecords;
  transactionIds: string[];
  accountIds: string[];
}

export interface ProposalRecord {
  id: string;
  captureId: string;
  status: string;
  content: PageProposal;
  provider: string;
  createdAt: string;
  entityIds: string[];
  baseRevision?: number | null;
  undo?: ProposalUndo | null;
}

export interface OpaqueRecord {
  kind: string;
  data: unknown;
}

/**
 * The vault as the page holds it: the one snapshot type. The ledger's lists
 * are the money module's (it sits below the records and reads only them);
 * every narrower view the finance, bookkeeping and model layers read is a
 * `Pick` of this type and of its records, so the whole snapshot is handed to
 * each of them as it is.
 */
export interface Snapshot extends Omit<LedgerSnapshot, "entities"> {
  opaqueRecords?: OpaqueRecord[];
  revision: number;
  entities: Entity[];
  relations: Relation[];
  events: VaultEvent[];
  captures?: Capture[];
  proposals?: ProposalRecord[];
  aiConfig?: unknown;
}

// What `vault_status` answers (the window adds `bridgeError`).
export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
  entityCount: number;
  deviceUnlockEnabled?: boolean;
  idleMinutes?: number;
  bridgeError?: string | null;
}

// What `sync_status`, `sync_run` and `sync_cloud_connect` answer.
export interface SyncStatus {
  configured: boolean;
  kind: string;
  url: string;
  username: string;
  automatic: boolean;
  lastSync: string | null;
  conflicts: unknown[];
}

// What `sync_configure` stores.
export interface SyncConfig {
  kind: "server" | "webdav";
  url: string;
  username: string;
  password: string;
  automatic: boolean;
}

// What `sync_server_start` answers, and each `sync_server_poll`.
export interface ServerSignIn {
  deviceCode: string;
  userCode: string;
  url: string;
  verificationUrl: string;
}
export interface ServerSignInPoll {
  pending: boolean;
  status?: SyncStatus;
}

// What `voice_status` answers.
export interface VoiceStatus {
  supported: boolean;
  ready: boolean;
  model: string;
  prerequisite: string | null;
}

// The payload of the model and voice download progress events.
export interface Progress {
  stage: string;
  completed: number;
  total: number;
}

// What `quick_capture_status` and `set_quick_capture_enabled` answer.
export interface QuickCaptureStatus {
  enabled: boolean;
  shortcuts: { label?: string; key?: string; registered?: boolean }[];
}

export interface ImportPreview {
  entityCount: number;
  relationCount: number;
  eventCount: number;
  transactionCount: number;
  duplicateEntityCount: number;
  duplicateRelationCount: number;
  duplicateEventCount: number;
}
