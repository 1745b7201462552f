/*
 * Instantiates the codecs of the four item records, which the header declares extern.
 */
#include "capture/proposal_items.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposedEntity);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposedRelation);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposedEvent);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposedRemoval);
