// A domain header that reaches up into the vault: the module-order check must refuse it.
#pragma once

#include "domain/graph_records.hpp"
#include "vault/snapshot.hpp"
