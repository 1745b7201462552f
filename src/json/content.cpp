/*
 * Converts between the two in-memory forms of a JSON tree, Value and Content, by walking the
 * source depth first and building each child before its parent takes it. Two functions turn a
 * Value into Content, one emptying its source and one copying it; the third goes back from Content
 * to Value and empties its source. Scalars keep their number kind in both directions, so no
 * integer passes through a double.
 */
#include "json/content.hpp"

namespace tarnu::json {

Content content_from_value(Value&& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return Content();
    case Value::Kind::Bool: return Content(value.as_bool());
    case Value::Kind::U64: return Content(value.as_u64());
    case Value::Kind::I64: return Content(value.as_i64());
    case Value::Kind::F64: return Content(value.as_f64());
    case Value::Kind::String: return Content(std::move(value.as_string()));
    case Value::Kind::Array: {
      Array& array = value.as_array();
      Content::List list;
      list.reserve(array.size());
      for (Value& element : array) list.push_back(content_from_value(std::move(element)));
      return Content(std::move(list));
    }
    case Value::Kind::Object: {
      // Works on the object's own member vector, so keys can be moved out as well as values.
      // Afterwards the object still has its members, but with unspecified keys, so a caller must
      // not look anything up in it.
      std::vector<Member>& members = value.as_object().members();
      Content::Map map;
      map.reserve(members.size());
      for (Member& member : members) {
        map.push_back(ContentMember{std::move(member.key), content_from_value(std::move(member.value))});
      }
      return Content(std::move(map));
    }
  }
  // Reached only by a kind outside the cases above; it becomes null.
  return Content();
}

// The source is const, so each text and key is copied and the caller's tree stays whole, at the
// cost of a second copy in memory.
Content content_from_value_ref(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return Content();
    case Value::Kind::Bool: return Content(value.as_bool());
    case Value::Kind::U64: return Content(value.as_u64());
    case Value::Kind::I64: return Content(value.as_i64());
    case Value::Kind::F64: return Content(value.as_f64());
    case Value::Kind::String: return Content(value.as_string());
    case Value::Kind::Array: {
      const Array& array = value.as_array();
      Content::List list;
      list.reserve(array.size());
      for (const Value& element : array) list.push_back(content_from_value_ref(element));
      return Content(std::move(list));
    }
    case Value::Kind::Object: {
      const Object& object = value.as_object();
      Content::Map map;
      map.reserve(object.size());
      for (const Member& member : object) {
        map.push_back(ContentMember{member.key, content_from_value_ref(member.value)});
      }
      return Content(std::move(map));
    }
  }
  return Content();
}

Value value_from_content(Content&& content) {
  switch (content.kind()) {
    case Content::Kind::Null: return Value();
    case Content::Kind::Bool: return Value(content.as_bool());
    case Content::Kind::U64: return Value(content.as_u64());
    case Content::Kind::I64: return Value(content.as_i64());
    case Content::Kind::F64: return Value(content.as_f64());
    case Content::Kind::String: return Value(std::move(content.as_string()));
    case Content::Kind::Array: {
      Content::List& list = content.as_list();
      Array array;
      array.reserve(list.size());
      for (Content& element : list) array.push_back(value_from_content(std::move(element)));
      return Value(std::move(array));
    }
    case Content::Kind::Object: {
      Content::Map& map = content.as_map();
      std::vector<Member> members;
      members.reserve(map.size());
      for (ContentMember& member : map) {
        members.push_back(Member{std::move(member.key), value_from_content(std::move(member.value))});
      }
      // The vector still has the content's order and repeats here; from_members settles both.
      // Members a=1, b=2, a=3 come out as a=3, b=2.
      return Value(Object::from_members(std::move(members)));
    }
  }
  return Value();
}

}  // namespace tarnu::json
