/*
 * Builds the wording of record errors as plain strings, with no document position in them. The
 * longer messages are composed from the shorter ones, so a change to expected_names_text,
 * invalid_length_message, negative_integer_message or record_name also changes every text built on
 * it.
 */
#include "json/record.hpp"

namespace tarnu::json {

std::string expected_names_text(std::span<const std::string_view> names) {
  std::string text;
  auto quoted = [&text](std::string_view name) {
    text += '`';
    text += name;
    text += '`';
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    text += " or ";
    quoted(names[1]);
  } else {
    // Zero names also land here and give "one of " with nothing after it.
    text = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += ", ";
      quoted(names[i]);
    }
  }
  return text;
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> names) {
  std::string text = "unknown field `";
  text += key;
  text += "`, expected ";
  text += expected_names_text(names);
  return text;
}

std::string unknown_variant_message(std::string_view tag, std::span<const std::string_view> names) {
  std::string text = "unknown variant `";
  text += tag;
  text += "`, expected ";
  text += expected_names_text(names);
  return text;
}

std::string missing_field_message(std::string_view key) {
  std::string text = "missing field `";
  text += key;
  text += '`';
  return text;
}

std::string duplicate_field_message(std::string_view key) {
  std::string text = "duplicate field `";
  text += key;
  text += '`';
  return text;
}

std::string invalid_length_message(size_t n, std::string_view expected) {
  std::string text = "invalid length ";
  text += std::to_string(n);
  text += ", expected ";
  text += expected;
  return text;
}

std::string negative_integer_message(int64_t n, std::string_view expected) {
  std::string text = "invalid value: integer `";
  text += std::to_string(n);
  text += "`, expected ";
  text += expected;
  return text;
}

std::string negative_u64_message(int64_t n) { return negative_integer_message(n, "u64"); }

// The parameter is 64 bits wide so that the refused number prints in full; narrowed to 32 bits,
// 4294967296 would print as 0.
std::string out_of_range_u32_message(uint64_t n) {
  std::string text = "invalid value: integer `";
  text += std::to_string(n);
  text += "`, expected u32";
  return text;
}

std::string record_name(std::string_view type) {
  std::string text = "struct ";
  text += type;
  return text;
}

std::string array_name(std::string_view type, size_t keys) {
  std::string text = record_name(type);
  text += " with ";
  text += std::to_string(keys);
  // Only exactly 1 is singular: 0 gives "0 elements".
  text += keys == 1 ? " element" : " elements";
  return text;
}

std::string surplus_in_array_message(size_t length) {
  return invalid_length_message(length, "fewer elements in array");
}

// The plural follows `keys`, not `length`: length 3 with keys 1 gives "invalid length 3, expected
// 1 element in sequence".
std::string surplus_in_sequence_message(size_t length, size_t keys) {
  std::string expected = std::to_string(keys);
  expected += keys == 1 ? " element in sequence" : " elements in sequence";
  // Passing a view of the local `expected` works because its text is copied into the result before
  // this function returns.
  return invalid_length_message(length, expected);
}

}  // namespace tarnu::json
