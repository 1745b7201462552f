// Wiping a record's texts: for a store that keeps decrypted records in
// memory, every text reachable through the record's key table (and every
// text and key of its value trees) is zeroed over its capacity and left
// empty; numbers and flags are zeroed. A kind of its own takes part through
// a static `wipe(type&)`; one without it does not compile. Members that are
// not in a key table are the caller's to wipe. Pure; any thread.
#pragma once

#include <type_traits>

#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/secret.hpp"

namespace tarnu::json {

// Every text of the tree, keys included.
void wipe_value(Value& value);
void wipe_object(Object& object);

template <class K>
void wipe_kind(typename K::type& v);

template <class R>
void wipe_record(R& record) {
  std::apply(
      [&record](const auto&... key) {
        (wipe_kind<typename std::remove_cvref_t<decltype(key)>::kind>(record.*(key.member)), ...);
      },
      table_of<R>().keys);
}

namespace wipe_detail {

template <class K>
struct Shape {
  static constexpr int kind = 0;
};
template <class K>
struct Shape<Nullable<K>> {
  static constexpr int kind = 1;
  using inner = K;
};
template <class K>
struct Shape<ListOf<K>> {
  static constexpr int kind = 2;
  using inner = K;
};
template <class R>
struct Shape<RecordOf<R>> {
  static constexpr int kind = 3;
};

}  // namespace wipe_detail

template <class K>
void wipe_kind(typename K::type& v) {
  using T = typename K::type;
  using KindShape = wipe_detail::Shape<K>;
  if constexpr (requires { K::wipe(v); }) {
    K::wipe(v);
  } else if constexpr (KindShape::kind == 1) {
    if (v) wipe_kind<typename KindShape::inner>(*v);
  } else if constexpr (KindShape::kind == 2) {
    for (auto& element : v) wipe_kind<typename KindShape::inner>(element);
  } else if constexpr (KindShape::kind == 3) {
    wipe_record(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    platform::wipe_string(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    wipe_value(v);
  } else if constexpr (std::is_same_v<T, Object>) {
    wipe_object(v);
  } else if constexpr (std::is_arithmetic_v<T>) {
    v = T{};
  } else {
    static_assert(std::is_arithmetic_v<T>, "a kind that holds texts needs a static wipe(type&)");
  }
}

}  // namespace tarnu::json
