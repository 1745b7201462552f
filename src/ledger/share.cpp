/*
 * Instantiates Share's JSON code, including its Weight kind, declared extern in the header.
 */
#include "ledger/share.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Share);
