// The arguments of one command and the one reader of each argument kind,
// for both entries. The reader takes the calling entry's EntryRules
// (entry_rules.hpp), whose wording decides what a refused argument answers:
//   Window:   "invalid args `{key}` for command `{command}`: {cause}", the
//             cause being the JSON reader's own text;
//   LocalWeb: "参数 {key} 无效", the cause dropped.
// Arguments that are not an object hold no keys. A null under a key is
// absent for an optional argument; a required one refuses it (the window's
// cause names the null).
//
// Arguments arrive as a JSON value or, from a window caller that sent raw
// bytes, as bytes, which no command accepts. Keys a command does not read
// are ignored. Every argument is moved out of the tree, so each key is read
// once. Not thread-safe; one reader per invocation.
//
// A command's arguments are declared once, as a record with a key table
// (command_arguments.hpp), and read whole by read<R>() in the reader's
// wording, key by key in declaration order, the first refusal answered:
//   required keys    (json::key<K>)               refused when absent or of another kind;
//   optional keys    (.optional(), .or_default()) absent or null: the member's empty state;
//                    the window refuses another kind, the local web takes
//                    them leniently (another kind counts as absent, a list
//                    keeps the elements of its kind);
//   later keys       (json::key<LaterArg<K>>)     a Later: the window reads it with the others,
//                    the local web when the body takes it, so the body's
//                    earlier refusals come first.
// A kind is a json kind or ReadBy (a record read by its own reader).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/command_arg.hpp"
#include "json/record.hpp"
#include "commands/entry_rules.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::commands {

// A call that carried raw bytes instead of JSON arguments.
struct RawBytes {
  std::vector<uint8_t> bytes;
};

using CommandArgs = std::variant<json::Value, RawBytes>;

// An argument a body takes when it reaches it: the window has read it
// before the body ran (given); the local web reads it at that moment
// (read_by), so an earlier refusal of the body comes first. Taken once.
template <class T>
class Later {
 public:
  // Empty until a record reader fills it; taking an empty one is refused.
  Later() = default;
  static Later given(T value) {
    Later later;
    later.value_ = std::move(value);
    return later;
  }
  static Later read_by(std::function<Result<T>()> reader) {
    Later later;
    later.read_ = std::move(reader);
    return later;
  }
  Result<T> take() {
    if (value_) return std::move(*value_);
    if (!read_) return fail("参数未读取");
    return read_();
  }

 private:
  std::optional<T> value_;
  std::function<Result<T>()> read_;
};

// The kind of a later key: K's value, held as a Later.
template <class K>
struct LaterArg {
  using kind = K;
  using type = Later<typename K::type>;
};

// A record argument read by its own reader (one that takes the value over
// or borrows it), which keeps the record's engine in one place.
template <class T, auto Read>
struct ReadBy {
  using type = T;
  static Result<T> from_value(json::Value&& value) { return Read(std::move(value)); }
};

// A record read by the record codec from the value taken over.
template <class R>
using RecordArg = ReadBy<R, &json::record_from_value<R>>;

// "参数 {key} 无效": the local web entry's text for every refused argument.
std::string web_argument_error(std::string_view key);

class ArgReader {
 public:
  // Reads `args` of `command` in the wording of `entry` (kWindowEntry or
  // kLocalWebEntry).
  ArgReader(std::string_view command, CommandArgs& args, const EntryRules& entry);

  // text: a JSON string; every other kind is refused.
  Result<std::string> text(std::string_view key) { return required<json::Text>(key); }
  Result<uint64_t> u64(std::string_view key) { return required<json::U64>(key); }

  // Absent or null: none; any other value unchanged.
  Result<std::optional<json::Value>> optional_value(std::string_view key) { return optional<json::AnyValue>(key); }

  // Every argument of the record R, by its key table (json_record_of).
  template <class R>
  Result<R> read() {
    R out{};
    std::optional<Error> refusal;
    std::apply([&](const auto&... keys) { (read_key(keys, out, refusal) && ...); }, json::table_of<R>().keys);
    if (refusal) return std::move(*refusal);
    return out;
  }

 private:
  // The member `key` moved out of the arguments: none when the arguments
  // are not an object, lack the key or hold null under it.
  std::optional<json::Value> take(std::string_view key);
  // The member under `key` where it lies in the arguments, or the refusal
  // of an absent one.
  Result<json::Value*> member(std::string_view key);
  // The member under `key` moved out of the arguments, or member's refusal.
  Result<json::Value> present(std::string_view key);
  // The refusal of a value that did not read, worded by the policy.
  std::string refused(std::string_view key, std::string_view cause) const;

  template <class K>
  Result<typename K::type> required(std::string_view key) {
    return read_value<K>(key, json::Absent::Required);
  }

  template <class K>
  Result<std::optional<typename K::type>> optional(std::string_view key) {
    if (std::holds_alternative<RawBytes>(args_)) return present(key).take_error();
    std::optional<json::Value> value = take(key);
    if (!value) return std::optional<typename K::type>();
    Result<typename K::type> taken = read_as<K>(key, std::move(*value));
    if (!taken.ok()) return taken.take_error();
    return std::optional<typename K::type>(std::move(taken).value());
  }

  template <class K>
  static Result<typename K::type> parse(json::Value&& value) {
    if constexpr (requires { K::from_value(std::move(value)); }) {
      return K::from_value(std::move(value));
    } else {
      return json::kind_from_value<K>(std::move(value));
    }
  }

  // The local web's lenient reading of an optional value: a list keeps
  // the elements of its kind, anything else of another kind is absent.
  template <class K>
  struct ListElement {};
  template <class E>
  struct ListElement<json::ListOf<E>> {
    using kind = E;
  };

  template <class K>
  static typename K::type lenient(json::Value&& value) {
    using T = typename K::type;
    if constexpr (requires { typename ListElement<K>::kind; }) {
      T kept;
      if (!value.is_array()) return kept;
      for (json::Value& element : value.as_array()) {
        using Element = typename ListElement<K>::kind;
        Result<typename T::value_type> one = parse<Element>(std::move(element));
        if (one.ok()) kept.push_back(std::move(*one));
      }
      return kept;
    } else {
      Result<T> taken = parse<K>(std::move(value));
      if (!taken.ok()) return T{};
      return std::move(*taken);
    }
  }

  // The value under `key` read as K, its refusal worded by the policy.
  template <class K>
  Result<typename K::type> read_as(std::string_view key, json::Value&& value) {
    Result<typename K::type> taken = parse<K>(std::move(value));
    if (!taken.ok()) return fail(refused(key, taken.error()));
    return taken;
  }

  template <class K>
  Result<typename K::type> read_value(std::string_view key, json::Absent absent) {
    if (absent == json::Absent::Required) {
      // Read where it lies in the arguments: what the reader leaves of a
      // large value (a whole vault's containers) is freed with the
      // arguments once the command has answered, not in the middle of the
      // command's own work.
      Result<json::Value*> value = member(key);
      if (!value.ok()) return value.take_error();
      return read_as<K>(key, std::move(**value));
    }
    if (std::holds_alternative<RawBytes>(args_)) return present(key).take_error();
    std::optional<json::Value> value = take(key);
    if (!value) return typename K::type{};
    if (wording_ == ArgWording::LocalWeb) return lenient<K>(std::move(*value));
    return read_as<K>(key, std::move(*value));
  }

  template <class K>
  static constexpr bool kLater = requires {
    typename K::kind;
  };

  template <class R, class K>
  bool read_key(const json::Key<R, K>& key, R& out, std::optional<Error>& refusal) {
    if constexpr (kLater<K>) {
      if (wording_ == ArgWording::LocalWeb) {
        out.*key.member = K::type::read_by(
            [this, name = key.name, absent = key.absent] { return read_value<typename K::kind>(name, absent); });
        return true;
      }
    }
    using Read = typename std::conditional_t<kLater<K>, K, LaterArg<K>>::kind;
    Result<typename Read::type> value = read_value<Read>(key.name, key.absent);
    if (!value.ok()) {
      refusal = value.take_error();
      return false;
    }
    if constexpr (kLater<K>) {
      out.*key.member = K::type::given(std::move(*value));
    } else {
      out.*key.member = std::move(*value);
    }
    return true;
  }

  std::string_view command_;
  CommandArgs& args_;
  ArgWording wording_;
};

}  // namespace tarnu::commands
