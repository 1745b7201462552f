// Share: one project's part of a resource under an allocation rule, and its
// one JSON form {projectId, weight}; the only ledger record with a number.
//
// The weight is any JSON number taken as the nearest double ("f64" in
// refusals; a text spelling a number is refused). It is written in the
// writers' double layout (1.0, 0.25, 1e-6), and as null when it is not
// finite; such a null is refused when read back, so the finance rules must
// refuse a non-finite weight before it is saved. Shares exist only in an
// allocation's "shares". Pure functions.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tarnu::ledger {

struct Share {
  std::string project_id;
  double weight = 0;
  friend bool operator==(const Share&, const Share&) = default;
};

// The weight's kind: F64, except that a weight that is not finite becomes a
// null value in a tree, as it is written null in text.
struct Weight {
  using type = double;
  static Result<void> read(json::Reader& r, type& out) { return json::F64::read(r, out); }
  template <class Node>
  static Result<void> read_node(Node n, type& out) {
    return json::F64::read_node(std::move(n), out);
  }
  template <class W>
  static void write(W& w, const type& v) {
    w.f64(v);
  }
  static json::Value to_value(const type& v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }
};

constexpr auto json_record_of(json::RecordTag<Share>) {
  using namespace json;
  return record<Share>("Share", key<Text>("projectId", &Share::project_id), key<Weight>("weight", &Share::weight));
}

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Share);
