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

// Test-only binding table; each entry names the real operations of one type:
// readers {text, bytes, value taken, value borrowed, content}, then writers
// {compact, indented, value tree}.
inline const json::testing::Codec<Money> kMoneyCodec{
    {&read_money_json_text, &read_money_json, &money_from_value, &money_from_value_ref, &money_from_content},
    {&write_money_json, &write_money_json_pretty, &money_to_value}};
inline const json::testing::Codec<Leg> kLegCodec{
    {&read_leg_json_text, &read_leg_json, &leg_from_value, &leg_from_value_ref, &leg_from_content},
    {&write_leg_json, &write_leg_json_pretty, &leg_to_value}};
inline const json::testing::Codec<Account> kAccountCodec{
    {&read_account_json_text, &read_account_json, &account_from_value, &account_from_value_ref,
     &account_from_content},
    {&write_account_json, &write_account_json_pretty, &account_to_value}};
inline const json::testing::Codec<Refs> kRefsCodec{
    {&read_refs_json_text, &read_refs_json, &refs_from_value, &refs_from_value_ref, &refs_from_content},
    {&write_refs_json, &write_refs_json_pretty, &refs_to_value}};
inline const json::testing::Codec<Source> kSourceCodec{
    {&read_transaction_source_json_text, &read_transaction_source_json, &transaction_source_from_value,
     &transaction_source_from_value_ref, &transaction_source_from_content},
    {&write_transaction_source_json, &write_transaction_source_json_pretty, &transaction_source_to_value}};
inline const json::testing::Codec<Transaction> kTransactionCodec{
    {&read_transaction_json_text, &read_transaction_json, &transaction_from_value,
     &transaction_from_value_ref, &transaction_from_content},
    {&write_transaction_json, &write_transaction_json_pretty, &transaction_to_value}};
inline const json::testing::Codec<Share> kShareCodec{
    {&read_share_json_text, &read_share_json, &share_from_value, &share_from_value_ref, &share_from_content},
    {&write_share_json, &write_share_json_pretty, &share_to_value}};
inline const json::testing::Codec<Allocation> kAllocationCodec{
    {&read_allocation_json_text, &read_allocation_json, &allocation_from_value, &allocation_from_value_ref,
     &allocation_from_content},
    {&write_allocation_json, &write_allocation_json_pretty, &allocation_to_value}};
inline const json::testing::Codec<Action> kActionCodec{
    {&read_action_json_text, &read_action_json, &action_from_value, &action_from_value_ref,
     &action_from_content},
    {&write_action_json, &write_action_json_pretty, &action_to_value}};

}  // namespace tarnu::ledger
