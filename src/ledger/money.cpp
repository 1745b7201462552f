/*
 * Holds the instantiation behind money.hpp's extern declaration of Money's JSON record.
 */
#include "ledger/money.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Money);
