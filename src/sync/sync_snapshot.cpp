#include "sync/sync_snapshot.hpp"

namespace tarnu::sync {

vault::Snapshot normalise_sync_snapshot(vault::Snapshot snapshot) {
  snapshot.revision = 0;
  snapshot.ai_config.reset();
  snapshot.cloud_session.reset();
  for (capture::ProposalRecord& proposal : snapshot.proposals) {
    proposal.undo.reset();
    proposal.base_revision.reset();
  }
  return snapshot;
}

Result<bool> snapshots_equal_for_sync(const vault::Snapshot& a, const vault::Snapshot& b) {
  // Writing a snapshot as a value cannot fail; the text of the failure
  // stays for callers that name it.
  return json::record_to_value(normalise_sync_snapshot(a)) == json::record_to_value(normalise_sync_snapshot(b));
}

}  // namespace tarnu::sync
