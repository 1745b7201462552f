/*
 * Instantiates the JSON code of both records, which the header declares extern.
 */
#include "ledger/refs.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Refs);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Source);
