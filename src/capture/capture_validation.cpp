#include "capture/capture_validation.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "domain/checks.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/one_of.hpp"

namespace tarnu::capture {
namespace {

constexpr std::string_view kTooMany = "捕获或提案数量超过限制";
constexpr std::string_view kBadCapture = "无效捕获记录";
constexpr std::string_view kBadProposalRecord = "无效提案记录";
constexpr std::string_view kContentTooLong = "提案内容过长";
constexpr std::string_view kUndoTooLarge = "变更过大，无法保留撤销记录，请拆分输入";

constexpr size_t kMaxIdChars = 200;
constexpr size_t kMaxProviderChars = 200;
constexpr size_t kMaxRawTextChars = 10000;
constexpr size_t kMaxContentBytes = 100000;
// Undo data holds whole graph records before and after a confirmation; past
// this size a confirmation is refused rather than stored without its undo.
constexpr size_t kMaxUndoBytes = 524288;

constexpr std::array<std::string_view, 3> kInputTypes = {"text", "voice", "clipboard"};
constexpr std::array<std::string_view, 3> kStatuses = {"PENDING", "CONFIRMED", "DISMISSED"};

// The sets of one validation. The capture set views the ids of the captures
// being validated, which outlive the call.
struct CaptureIndex {
  platform::FlatIdSet record_ids;   // captures and proposal records
  platform::FlatIdSet capture_ids;  // captures that passed
  std::string written;              // one buffer to measure each content and undo in
};

Result<void> check_capture(CaptureIndex& index, const Capture& capture) {
  if (auto r = domain::check_proposal_text(capture.id, kMaxIdChars); !r) return r;
  if (auto r = domain::check_proposal_text(capture.raw_text, kMaxRawTextChars); !r) return r;
  if (auto r = domain::check_date_text(capture.timestamp); !r) return r;
  if (!index.record_ids.insert(capture.id)) return fail(kBadCapture);
  if (!platform::one_of(capture.input_type, kInputTypes)) return fail(kBadCapture);
  if (!platform::one_of(capture.status, kStatuses)) return fail(kBadCapture);
  index.capture_ids.insert(capture.id);
  return {};
}

Result<void> check_proposal_record(CaptureIndex& index, const ProposalRecord& record) {
  if (auto r = domain::check_proposal_text(record.id, kMaxIdChars); !r) return r;
  if (auto r = domain::check_proposal_text(record.provider, kMaxProviderChars); !r) return r;
  if (auto r = domain::check_date_text(record.created_at); !r) return r;
  if (!index.record_ids.insert(record.id)) return fail(kBadProposalRecord);
  if (!index.capture_ids.contains(record.capture_id)) return fail(kBadProposalRecord);
  if (!platform::one_of(record.status, kStatuses)) return fail(kBadProposalRecord);

  // Sizes are those of the stored form: the compact JSON text.
  index.written.clear();
  json::write_record(index.written, record.content);
  if (index.written.size() > kMaxContentBytes) return fail(kContentTooLong);
  if (record.undo) {
    index.written.clear();
    json::write_record(index.written, *record.undo);
    if (index.written.size() > kMaxUndoBytes) return fail(kUndoTooLarge);
  }
  return {};
}

}  // namespace

Result<void> validate_captures_and_proposals(const std::vector<Capture>& captures,
                                             const std::vector<ProposalRecord>& proposals) {
  if (captures.size() > kMaxCaptures || proposals.size() > kMaxProposalRecords) return fail(kTooMany);

  CaptureIndex index;
  index.record_ids.reserve(captures.size() + proposals.size());
  index.capture_ids.reserve(captures.size());
  // Every capture before any proposal record, so that a record may name a
  // capture listed after it.
  for (const Capture& capture : captures) {
    if (auto r = check_capture(index, capture); !r) return r;
  }
  for (const ProposalRecord& record : proposals) {
    if (auto r = check_proposal_record(index, record); !r) return r;
  }
  return {};
}

}  // namespace tarnu::capture
