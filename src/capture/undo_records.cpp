/*
 * Instantiates both undo codecs, which the header declares extern.
 */
#include "capture/undo_records.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ChangeRecords);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposalUndo);
