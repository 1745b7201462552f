/*
 * Resets the fields that must not travel on its by-value argument, then returns it.
 */
#include "sync/sync_snapshot.hpp"

namespace tarnu::sync {

vault::Snapshot normalise_sync_snapshot(vault::Snapshot snapshot) {
  snapshot.revision = 0;
  snapshot.ai_config.reset();
  snapshot.cloud_session.reset();
  // Proposals themselves stay; a base revision would mean nothing beside revision 0.
  for (capture::ProposalRecord& proposal : snapshot.proposals) {
    proposal.undo.reset();
    proposal.base_revision.reset();
  }
  return snapshot;
}

}  // namespace tarnu::sync
