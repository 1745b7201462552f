/*
 * Marks a pending capture and its pending proposal records dismissed in memory, and wraps that
 * change between a vault read and a vault write, so nothing is written when no such capture is
 * found.
 */
#include "vault/capture_dismissal.hpp"

#include "vault/confirmation.hpp"

namespace tarnu::vault {
namespace {

constexpr const char* kNoPendingCapture = "原文不存在或已处理";

}  // namespace

bool mark_capture_dismissed(Snapshot& snapshot, std::string_view capture_id) {
  capture::Capture* pending = find_pending_capture(snapshot.captures, capture_id);
  if (pending == nullptr) return false;
  pending->status = "DISMISSED";
  for (capture::ProposalRecord& record : snapshot.proposals) {
    // One capture may have several records, so the walk does not end at the first match.
    if (record.capture_id == capture_id && record.status == "PENDING") record.status = "DISMISSED";
  }
  return true;
}

Result<Snapshot> dismiss_capture(VaultAccess& vault, std::string_view capture_id) {
  Result<Snapshot> read = vault.read_snapshot();
  if (!read) return read;
  Snapshot snapshot = std::move(*read);
  if (!mark_capture_dismissed(snapshot, capture_id)) return fail(kNoPendingCapture);
  return vault.write_snapshot(std::move(snapshot), {});
}

}  // namespace tarnu::vault
