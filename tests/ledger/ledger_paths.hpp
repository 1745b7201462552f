// The reading paths and writers of each ledger record, bound for the shared
// helpers in json/record_paths.hpp (check_paths, check_round_trip).
#pragma once

#include "json/record_paths.hpp"
#include "ledger/account.hpp"
#include "ledger/action.hpp"
#include "ledger/allocation.hpp"
#include "ledger/leg.hpp"
#include "ledger/money.hpp"
#include "ledger/refs.hpp"
#include "ledger/share.hpp"
#include "ledger/transaction.hpp"

namespace tarnu::ledger {

// Each ledger record's paths through the record engine: readers {text,
// bytes, value taken, value borrowed, content}, then writers {compact,
// indented, value tree}.
inline const json::testing::Codec<Money> kMoneyCodec = json::testing::engine_codec<Money>();
inline const json::testing::Codec<Leg> kLegCodec = json::testing::engine_codec<Leg>();
inline const json::testing::Codec<Account> kAccountCodec = json::testing::engine_codec<Account>();
inline const json::testing::Codec<Refs> kRefsCodec = json::testing::engine_codec<Refs>();
inline const json::testing::Codec<Source> kSourceCodec = json::testing::engine_codec<Source>();
inline const json::testing::Codec<Transaction> kTransactionCodec = json::testing::engine_codec<Transaction>();
inline const json::testing::Codec<Share> kShareCodec = json::testing::engine_codec<Share>();
inline const json::testing::Codec<Allocation> kAllocationCodec = json::testing::engine_codec<Allocation>();
inline const json::testing::Codec<Action> kActionCodec{json::testing::engine_kind_readers<ActionKind>(),
                                                       json::testing::engine_kind_writers<ActionKind>()};

}  // namespace tarnu::ledger
