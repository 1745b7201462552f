/*
 * Instantiates the JSON record code for Leg that leg.hpp declares extern.
 */
#include "ledger/leg.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Leg);
