/*
 * Instantiates the ProposalRecord codec that the header declares extern.
 */
#include "capture/proposal_record.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposalRecord);
