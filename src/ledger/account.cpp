/*
 * Instantiates the JSON record code for Account in one place.
 */
#include "ledger/account.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Account);
