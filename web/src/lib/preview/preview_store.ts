// The browser preview's in-memory vault and the twins of the data
// operations that run on it when no application answers commands. Nothing is
// written anywhere; a reload starts again from the sample vault.
//
// Every twin that changes the vault builds a new snapshot with the revision
// one higher and stores it only at the end, so a failing twin leaves the
// store as it was; every result is a deep copy, so no caller can change the
// store through it.
import { check_ledger, FinanceActionSchema, page_apply_finance_actions, type LedgerSnapshot } from "../money/index.ts";
import {
  check_proposal,
  confirm_locally,
  read_page_proposal,
  review_every_amount,
  undo_locally,
  type AmountEvidenceCheck,
} from "../proposal/index.ts";
import { z } from "../zod.ts";
import { is_secret, type Capture, type ImportPreview, type InputType, type ProposalRecord, type Snapshot, type VaultStatus } from "../records/records.ts";
import { sample_vault } from "./sample_vault.ts";
import { is_object } from "../json_object.ts";
import { copy_json, empty_snapshot, index_by, new_id, now_iso } from "../records/shared.ts";
import { import_preview_counts, merge_tarnu_file, redacted_export_text } from "./tarnu_file.ts";

export const STALE_SNAPSHOT = "数据已更新，请刷新后重试";
export const CAPTURE_TEXT_INVALID = "请输入 1–10000 字的记忆";
export const CAPTURE_GONE = "原文不存在或已处理";
export const PROPOSAL_GONE = "提案不存在或已处理";
export const TARGET_CHANGED = "记忆已变化，请重新解析";
export const MAX_CAPTURE_CHARS = 10_000;

const ActionListSchema = z.array(FinanceActionSchema).max(30);

function fail(message: string): never {
  throw new Error(message);
}

export class PreviewStore {
  snapshot: Snapshot;
  unlocked = true;
  // The amount check the preview's confirm uses; the bookkeeping parser's
  // evidence check is plugged in here.
  check_amount_evidence: AmountEvidenceCheck = review_every_amount;

  constructor(initial: Snapshot = sample_vault()) {
    this.snapshot = copy_json(initial);
  }

  /** A deep copy of the current snapshot. */
  copy(): Snapshot {
    return copy_json(this.snapshot);
  }

  /** Stores `next` (already one revision ahead) and answers a copy. */
  private commit(next: Snapshot): Snapshot {
    this.snapshot = next;
    return this.copy();
  }

  /** A working copy with the revision already raised. */
  private next_revision(): Snapshot {
    const next = this.copy();
    next.revision = this.snapshot.revision + 1;
    return next;
  }

  status(): VaultStatus {
    return { exists: true, unlocked: this.unlocked, entityCount: this.snapshot.entities.length };
  }

  create_vault(): Snapshot {
    this.unlocked = true;
    return this.commit(empty_snapshot());
  }

  unlock(): Snapshot {
    this.unlocked = true;
    return this.copy();
  }

  lock(): void {
    this.unlocked = false;
  }

  save_vault(snapshot: Snapshot): Snapshot {
    if (snapshot.revision !== this.snapshot.revision) fail(STALE_SNAPSHOT);
    const next = copy_json(snapshot);
    check_ledger(next as LedgerSnapshot, this.snapshot as LedgerSnapshot);
    next.revision = this.snapshot.revision + 1;
    return this.commit(next);
  }

  preview_import(text: string): ImportPreview {
    return import_preview_counts(this.snapshot, text);
  }

  import_file(text: string): Snapshot {
    return this.commit(merge_tarnu_file(this.snapshot, text));
  }

  export_redacted(mask_private = true): string {
    return redacted_export_text(this.snapshot, mask_private);
  }

  begin_capture(text: string, input_type: InputType = "text"): Snapshot {
    const trimmed = text.trim();
    if (trimmed === "" || text.length > MAX_CAPTURE_CHARS) fail(CAPTURE_TEXT_INVALID);
    const next = this.next_revision();
    const capture: Capture = { id: new_id("capture"), rawText: trimmed, inputType: input_type, timestamp: now_iso(), status: "PENDING" };
    next.captures = [...(next.captures ?? []), capture];
    return this.commit(next);
  }

  stage_proposal(capture_id: string, content: unknown, provider: string): Snapshot {
    const capture = (this.snapshot.captures ?? []).find((item) => item.id === capture_id);
    if (!capture || capture.status !== "PENDING") fail(CAPTURE_GONE);

    const staged = copy_json(content);
    if (is_object(staged)) {
      staged["numbersReviewed"] = false;
      // A list that does not read is left to the proposal check, which names it.
      const actions = ActionListSchema.safeParse(staged["financeActions"] ?? []);
      if (actions.success && actions.data.length > 0) page_apply_finance_actions(this.snapshot, actions.data, capture);
      const entities = index_by(this.snapshot.entities, (entity) => entity.id);
      for (const list of ["entitiesToUpdate", "entitiesToDelete"]) {
        const entries = staged[list];
        if (!Array.isArray(entries)) continue;
        for (const entry of entries as unknown[]) {
          if (!is_object(entry)) continue;
          const target = entities.get(String(entry["id"]));
          const expected = entry["expectedUpdatedAt"];
          if (!target || is_secret(target) || (expected !== undefined && expected !== target.updatedAt)) {
            fail(TARGET_CHANGED);
          }
          entry["expectedUpdatedAt"] = target.updatedAt;
        }
      }
    }
    const proposal = check_proposal(staged, this.snapshot, capture.rawText);

    const next = this.next_revision();
    const record: ProposalRecord = {
      id: new_id("proposal"),
      captureId: capture_id,
      status: "PENDING",
      content: proposal,
      provider,
      createdAt: now_iso(),
      entityIds: [],
      baseRevision: next.revision,
    };
    next.proposals = [
      ...(next.proposals ?? []).map((item) =>
        item.captureId === capture_id && item.status === "PENDING" ? { ...item, status: "DISMISSED" } : item,
      ),
      record,
    ];
    return this.commit(next);
  }

  revise_proposal(proposal_id: string, content: unknown): Snapshot {
    const pending = (this.snapshot.proposals ?? []).find((item) => item.id === proposal_id);
    // Revising a proposal that is no longer pending would change nothing.
    if (pending?.status === "CONFIRMED") fail(PROPOSAL_GONE);
    confirm_locally(this.snapshot, proposal_id, content, { check_amount_evidence: this.check_amount_evidence });
    const proposal = read_page_proposal(content);
    const next = this.next_revision();
    next.proposals = (next.proposals ?? []).map((item) =>
      item.id === proposal_id && item.status === "PENDING"
        ? { ...item, content: copy_json(proposal), baseRevision: next.revision }
        : item,
    );
    return this.commit(next);
  }

  confirm_proposal(proposal_id: string, content: unknown): Snapshot {
    const next = confirm_locally(this.snapshot, proposal_id, content, {
      check_amount_evidence: this.check_amount_evidence,
    });
    // A proposal confirmed already answers the vault unchanged.
    if (next.revision === this.snapshot.revision) return this.copy();
    return this.commit(next);
  }

  undo_proposal(proposal_id: string): Snapshot {
    return this.commit(undo_locally(this.snapshot, proposal_id));
  }

  dismiss_capture(capture_id: string): Snapshot {
    const next = this.next_revision();
    next.captures = (next.captures ?? []).map((item) => (item.id === capture_id ? { ...item, status: "DISMISSED" } : item));
    next.proposals = (next.proposals ?? []).map((item) =>
      item.captureId === capture_id && item.status === "PENDING" ? { ...item, status: "DISMISSED" } : item,
    );
    return this.commit(next);
  }

  save_ai_settings(config: unknown): Snapshot {
    const next = this.next_revision();
    next.aiConfig = copy_json(config);
    return this.commit(next);
  }
}
