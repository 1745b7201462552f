// The capture, proposal and import bodies of the web router. Unlike the
// window's commands they run wholly under the vault lock, read some
// arguments late (the provider after the dry run, a proposal id after the
// vault was read) and answer the web entry's own texts.

#include "http/web_capture.hpp"

#include "commands/import_preview.hpp"
#include "domain/checks.hpp"
#include "domain/defaults.hpp"
#include "http/web_args.hpp"
#include "platform/unicode.hpp"
#include "store/tarnu_file.hpp"
#include "vault/capture_dismissal.hpp"
#include "vault/confirmation.hpp"
#include "vault/import_merge.hpp"
#include "vault/staging.hpp"
#include "vault/undo.hpp"

namespace tarnu::http {
namespace {

constexpr const char* kCaptureTextInvalid = "请输入 1–10000 字的记忆";
constexpr const char* kInputTypeInvalid = "输入来源无效";
constexpr const char* kCaptureDone = "原文已处理";
constexpr const char* kProposalDone = "提案已处理";
constexpr size_t kMaxCaptureChars = 10000;

// Lets web_confirm_proposal tell a repeated confirmation from a first one. The id and the status
// must match in the same record.
bool find_confirmed_proposal(const std::vector<capture::ProposalRecord>& proposals, std::string_view id) {
  for (const capture::ProposalRecord& p : proposals) {
    if (p.id == id && p.status == "CONFIRMED") return true;
  }
  return false;
}

// Moves the content out of args, so it can be read once per request. A parse error is replaced by
// one that names "content".
Result<capture::Proposal> proposal_arg(json::Value& args) {
  return record_arg<capture::Proposal>(args, "content", &capture::proposal_from_value);
}

// Every count of the preview object; keys sorted as the reply writes them.
json::Value preview_value(const commands::ImportPreview& p) {
  json::Object o;
  o.insert("duplicateEntityCount", p.duplicate_entities);
  o.insert("duplicateEventCount", p.duplicate_events);
  o.insert("duplicateRelationCount", p.duplicate_relations);
  o.insert("entityCount", p.entities);
  o.insert("eventCount", p.events);
  o.insert("relationCount", p.relations);
  o.insert("transactionCount", p.transactions);
  return json::Value(std::move(o));
}

// What staging and revising read first, in this order: the record id
// under `id_key`, the content, then the vault.
struct ProposalRequest {
  std::string id;
  capture::Proposal content;
  vault::Snapshot snapshot;
};

Result<ProposalRequest> read_proposal_request(store::VaultSession& session, json::Value& args,
                                              std::string_view id_key) {
  // The order decides which error the client sees: with both the id and the content missing, the
  // answer names the id. The vault is not read at all when an argument fails.
  Result<std::string> id = required_string_arg(args, id_key);
  if (!id.ok()) return id.take_error();
  Result<capture::Proposal> content = proposal_arg(args);
  if (!content.ok()) return content.take_error();
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  return ProposalRequest{std::move(*id), std::move(*content), std::move(*snapshot)};
}

// What importing and previewing read, in this order: the text, its parse
// as a plain vault file, then the vault.
struct FileAndVault {
  // Both members have the same type, so a swap would compile: file is the parsed import, stored
  // the vault as it was read.
  vault::Snapshot file;
  vault::Snapshot stored;
};

Result<FileAndVault> read_file_and_vault(store::VaultSession& session, json::Value& args) {
  Result<std::string> text = required_string_arg(args, "text");
  if (!text.ok()) return text.take_error();
  // A parse error is passed on as it is, unlike an argument's, and comes before the vault is read.
  Result<vault::Snapshot> file = store::parse_tarnu_file(*text);
  if (!file.ok()) return file.take_error();
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  return FileAndVault{std::move(*file), std::move(*snapshot)};
}

// The common end of the commands here that change the vault. The snapshot is moved into the write,
// so the caller's copy must not be used afterwards. unlink_ids stays empty except when confirming
// or undoing a proposal.
WebAnswer save_and_answer(store::VaultSession& session, vault::Snapshot snapshot,
                          const std::vector<std::string>& unlink_ids = {}) {
  return saved_snapshot_answer(session.write_snapshot(std::move(snapshot), unlink_ids));
}

}  // namespace

// The reply is built from the snapshot the write handed back, not from the one passed to it; a
// failed write becomes the error answer.
WebAnswer saved_snapshot_answer(Result<vault::Snapshot> saved) {
  if (!saved.ok()) return saved.take_error();
  return snapshot_answer(*saved);
}

// All checks on the arguments come before the vault is read, and the new record exists only in the
// local snapshot until the final write, so a refusal leaves the stored vault as it was.
WebAnswer web_begin_text_capture(store::VaultSession& session, json::Value& args) {
  Result<std::string> text = required_string_arg(args, "text");
  if (!text.ok()) return text.take_error();
  // Counted on the text as received, so blanks around it count too.
  if (platform::is_blank(*text) || platform::count_chars(*text) > kMaxCaptureChars) return fail(kCaptureTextInvalid);
  // Runs on the text as received, and a text it fails on is turned away before any record is made
  // of it.
  if (Result<void> clean = domain::detect_credential_text(*text); !clean.ok()) return clean.take_error();
  std::string input_type = "text";
  // A missing, null or non-string inputType falls back to "text" without an error, but a string
  // must be one of the three: 42 is stored as "text", while "keyboard" is refused.
  if (json::Value* given = argument(args, "inputType"); given != nullptr && given->is_string()) {
    input_type = given->as_string();
    if (input_type != "text" && input_type != "voice" && input_type != "clipboard") return fail(kInputTypeInvalid);
  }
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  capture::Capture entry;
  entry.id = domain::new_record_id();
  // Trimmed only for storing. 9,999 characters between two blanks count as 10,001 and are refused
  // above, though just 9,999 would have been kept.
  entry.raw_text = std::string(platform::trim_white_space(*text));
  entry.input_type = std::move(input_type);
  entry.timestamp = domain::now_rfc3339();
  entry.status = "PENDING";
  snapshot->captures.push_back(std::move(entry));
  return save_and_answer(session, std::move(*snapshot));
}

WebAnswer web_stage_proposal(store::VaultSession& session, json::Value& args) {
  Result<ProposalRequest> request = read_proposal_request(session, args, "captureId");
  if (!request.ok()) return request.take_error();
  vault::Snapshot& snapshot = request->snapshot;
  // Tested before staging so that a capture that is no longer pending and an id that was never
  // there get the same answer.
  if (vault::find_pending_capture(snapshot.captures, request->id) == nullptr) return fail(kCaptureDone);
  // Binding, the dry run, the earlier records' dismissal and the new record;
  // the provider is read only once all of that has passed.
  Result<std::string> staged = vault::stage_proposal(snapshot, request->id, std::move(request->content), "");
  if (!staged.ok()) return staged.take_error();
  // A missing provider returns with the snapshot already changed in memory. Nothing has been
  // written yet, so those changes go with the local copy.
  Result<std::string> provider = required_string_arg(args, "provider");
  if (!provider.ok()) return provider.take_error();
  // Staging was given an empty provider, and its result is the id under which the new record is
  // found again to fill it in. The pointer leads into snapshot.proposals, so it must not outlive
  // the move below.
  if (capture::ProposalRecord* record = vault::find_proposal(snapshot.proposals, *staged)) {
    record->provider = std::move(*provider);
  }
  return save_and_answer(session, std::move(snapshot));
}

WebAnswer web_revise_proposal(store::VaultSession& session, json::Value& args) {
  Result<ProposalRequest> request = read_proposal_request(session, args, "proposalId");
  if (!request.ok()) return request.take_error();
  vault::Snapshot& snapshot = request->snapshot;
  // record points into snapshot.proposals, so it is used only for the check of its capture, before
  // the snapshot goes to revise_proposal.
  const capture::ProposalRecord* record = vault::find_pending_proposal(snapshot.proposals, request->id);
  if (record == nullptr) return fail(kProposalDone);
  if (vault::find_pending_capture(snapshot.captures, record->capture_id) == nullptr) return fail(kCaptureDone);
  // The target check, the dry run, then the new content as given.
  Result<void> revised = vault::revise_proposal(snapshot, request->id, std::move(request->content));
  if (!revised.ok()) return revised.take_error();
  return save_and_answer(session, std::move(snapshot));
}

// Reads the vault first, so a vault error wins over a missing proposalId. The content is asked for
// only after the check for an earlier confirmation, so a repeat succeeds even with no content or a
// malformed one.
WebAnswer web_confirm_proposal(store::VaultSession& session, json::Value& args) {
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  Result<std::string> proposal_id = required_string_arg(args, "proposalId");
  if (!proposal_id.ok()) return proposal_id.take_error();
  // A second confirmation answers the vault as it is, content or not.
  if (find_confirmed_proposal(snapshot->proposals, *proposal_id)) return snapshot_answer(*snapshot);
  Result<capture::Proposal> content = proposal_arg(args);
  if (!content.ok()) return content.take_error();
  Result<vault::ConfirmedProposal> confirmed = vault::confirm_staged_proposal(*snapshot, *proposal_id, *content);
  if (!confirmed.ok()) return confirmed.take_error();
  // The confirmation brings its own snapshot, which is saved in place of the one read above. Its
  // unlink_ids go into the same write.
  return save_and_answer(session, std::move(confirmed->snapshot), confirmed->unlink_ids);
}

// Reads in the order web_confirm_proposal does, the vault before the id, but has no early answer
// for a repeat: what a second undo gets is up to undo_confirmed_proposal.
WebAnswer web_undo_proposal(store::VaultSession& session, json::Value& args) {
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  Result<std::string> proposal_id = required_string_arg(args, "proposalId");
  if (!proposal_id.ok()) return proposal_id.take_error();
  Result<vault::ConfirmedProposal> undone = vault::undo_confirmed_proposal(*snapshot, *proposal_id);
  if (!undone.ok()) return undone.take_error();
  return save_and_answer(session, std::move(undone->snapshot), undone->unlink_ids);
}

WebAnswer web_dismiss_capture(store::VaultSession& session, json::Value& args) {
  Result<std::string> capture_id = required_string_arg(args, "captureId");
  if (!capture_id.ok()) return capture_id.take_error();
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  // On false the function returns before the write, so a capture that cannot be dismissed costs no
  // save.
  if (!vault::mark_capture_dismissed(*snapshot, *capture_id)) return fail(kCaptureDone);
  return save_and_answer(session, std::move(*snapshot));
}

WebAnswer web_import_tarnu_json(store::VaultSession& session, json::Value& args) {
  Result<FileAndVault> read = read_file_and_vault(session, args);
  if (!read.ok()) return read.take_error();
  // The stored vault is the base and is moved in, while the file is only read. A failed merge
  // returns before the write, so the import is saved as a whole or not at all.
  Result<vault::Snapshot> merged = vault::merge_import_snapshot(std::move(read->stored), read->file);
  if (!merged.ok()) return merged.take_error();
  return save_and_answer(session, std::move(*merged));
}

// Shares its reading steps with web_import_tarnu_json, so a file that cannot be read gets the same
// error from both. It only counts and never writes.
WebAnswer web_preview_tarnu_json(store::VaultSession& session, json::Value& args) {
  Result<FileAndVault> read = read_file_and_vault(session, args);
  if (!read.ok()) return read.take_error();
  return value_answer(preview_value(commands::preview_import(read->stored, read->file)));
}

}  // namespace tarnu::http
