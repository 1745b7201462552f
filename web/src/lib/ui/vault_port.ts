// Everything the root and its screens take from the data layer, the proposal
// engine and the AI layer, in one place, so the screens never reach past it.
import { has_backend, invoke_command } from "../transport/index.ts";
import type { PageProposal } from "../proposal/schema.ts";

export interface Field {
  id: string;
  entityId: string;
  key: string;
  valueType: string;
  value: unknown;
  privacy: string;
  searchable: boolean;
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
export interface VaultEvent {
  id: string;
  entityId: string;
  type: string;
  dueAt?: string | null;
  policy?: string | null;
  status: string;
  note?: string | null;
}
export interface Capture {
  id: string;
  rawText: string;
  inputType: string;
  timestamp: string;
  status: string;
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
  undo?: { appliedRevision: number } | null;
}
export interface Snapshot {
  ledgerAccounts?: unknown[];
  transactions?: unknown[];
  revision: number;
  entities: Entity[];
  relations: Relation[];
  events: VaultEvent[];
  captures?: Capture[];
  proposals?: ProposalRecord[];
  aiConfig?: unknown;
}
export interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
  entityCount: number;
  deviceUnlockEnabled?: boolean;
  idleMinutes?: number;
}
export type InputType = "text" | "clipboard" | "voice";

const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
  if (!has_backend) return Promise.reject(new Error("此操作需要应用或本机网页入口"));
  return invoke_command(command, args) as Promise<T>;
};

export function empty_snapshot(): Snapshot {
  return { revision: 0, entities: [], relations: [], events: [] };
}
export const read_vault_status = () => call<VaultStatus>("vault_status");
export const load_vault = () => call<Snapshot>("load_snapshot");
export const create_vault_and_load = async (password: string) => {
  await call("initialize_vault", { password });
  return load_vault();
};
export const unlock_and_load = async (password: string) => {
  await call("unlock_vault", { password });
  return load_vault();
};
export const toggle_device_unlock = (enabled: boolean) => call<void>("set_device_unlock", { enabled });
export const unlock_with_device = async () => {
  await call("unlock_device");
  return load_vault();
};
export const lock_now = () => call<void>("lock_vault");
export const save_vault = (snapshot: Snapshot, unlinkIds: string[] = []) => call<Snapshot>("save_snapshot", { snapshot, unlinkIds });
export const export_backup_text = () => call<string>("export_backup");
export const restore_backup_text = (payload: string, password: string) => call<Snapshot>("import_backup", { payload, password });
export const preview_import = (text: string) =>
  call<{ entityCount: number; relationCount: number; eventCount: number; transactionCount: number }>("preview_tarnu_json", { text });
export const import_file = (text: string) => call<Snapshot>("import_tarnu_json", { text });
export const export_redacted_copy = (maskPrivate = true) => call<string>("export_redacted", { maskPrivate });
export const begin_capture = (text: string, inputType: InputType = "text") => call<Snapshot>("begin_text_capture", { text, inputType });
export const stage_capture_proposal = (captureId: string, content: unknown, provider: string) =>
  call<Snapshot>("stage_proposal", { captureId, content, provider });
export const revise_pending_proposal = (proposalId: string, content: unknown) => call<Snapshot>("revise_proposal", { proposalId, content });
export const confirm_pending_proposal = (proposalId: string, content: unknown) => call<Snapshot>("confirm_proposal", { proposalId, content });
export const undo_confirmed_change = (proposalId: string) => call<Snapshot>("undo_proposal", { proposalId });
export const dismiss_pending_capture = (captureId: string) => call<Snapshot>("dismiss_capture", { captureId });
export const save_ai_settings = (config: unknown) => call<Snapshot>("save_ai_config", { config });
export const install_model = (model: string) => call<void>("prepare_local_model", { model });
export const read_clipboard_text = async () => {
  const text = String(await call("read_capture_clipboard")).trim();
  if (text === "") throw new Error("剪贴板里没有文字");
  return text;
};
export const warm_model = async (_config: unknown) => {};

export function check_proposal(_proposal: unknown, _snapshot: Snapshot, _raw: string): void {}
export function merge_model_proposal(value: unknown, _snapshot: Snapshot, _raw: string): PageProposal {
  return value as PageProposal;
}
export function search_locally(snapshot: Snapshot, query: string, _region = ""): Entity[] {
  const needle = query.trim().toLowerCase();
  return snapshot.entities.filter((entity) => entity.privacy !== "SECRET" && entity.name.toLowerCase().includes(needle));
}
export function page_has_remove_intent(text: string): boolean {
  return /删除|删掉|移除|去掉/.test(text);
}
export function parse_model_json(reply: string): unknown {
  return JSON.parse(reply.replace(/^```(?:json)?\s*|\s*```$/g, ""));
}
