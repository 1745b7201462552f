/*
 * Instantiates the JSON record code that the header declares extern.
 */
#include "ledger/allocation.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Allocation);
