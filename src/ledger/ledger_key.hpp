// The one rule every optional key of a ledger record follows, in one place.
//
// Absent and null both give none, an array form that ends before the key
// gives none, and a none is left out when written, never written as null.
// Used by the key tables of every ledger record (internal to src/ledger).
#pragma once

#include "json/record.hpp"

namespace tarnu::ledger {

template <class Key>
constexpr Key optional_key(Key key) {
  return key.optional().none_at_array_end().omit_when_none();
}

}  // namespace tarnu::ledger
