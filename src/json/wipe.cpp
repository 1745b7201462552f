/*
 * Wipes a tree in place, depth first, the two functions calling each other. Arrays and objects
 * keep their length, while numbers and flags become null, so a wiped value may change kind.
 */
#include "json/wipe.hpp"

namespace tarnu::json {

void wipe_value(Value& value) {
  switch (value.kind()) {
    case Value::Kind::String: platform::wipe_string(value.as_string()); break;
    case Value::Kind::Array:
      for (Value& element : value.as_array()) wipe_value(element);
      break;
    case Value::Kind::Object: wipe_object(value.as_object()); break;
    default: value = Value(); break;  // a number or a flag
  }
}

void wipe_object(Object& object) {
  for (Member& member : object.members()) {
    platform::wipe_string(member.key);
    wipe_value(member.value);
  }
}

}  // namespace tarnu::json
