/*
 * Instantiates Transaction's JSON code, nested legs, refs and source included.
 */
#include "ledger/transaction.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Transaction);
