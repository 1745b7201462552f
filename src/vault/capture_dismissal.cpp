#include "vault/capture_dismissal.hpp"

namespace tarnu::vault {
namespace {

constexpr const char* kNoPendingCapture = "原文不存在或已处理";

}  // namespace

Result<Snapshot> dismiss_capture(VaultAccess& vault, std::string_view capture_id) {
  Result<Snapshot> read = vault.read_snapshot();
  if (!read) return read;
  Snapshot snapshot = std::move(*read);
  capture::Capture* pending = nullptr;
  for (capture::Capture& c : snapshot.captures) {
    if (c.id == capture_id && c.status == "PENDING") {
      pending = &c;
      break;
    }
  }
  if (pending == nullptr) return fail(kNoPendingCapture);
  pending->status = "DISMISSED";
  for (capture::ProposalRecord& record : snapshot.proposals) {
    if (record.capture_id == capture_id && record.status == "PENDING") record.status = "DISMISSED";
  }
  return vault.write_snapshot(std::move(snapshot), {});
}

}  // namespace tarnu::vault
