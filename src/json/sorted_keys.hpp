// Rewrites compact JSON text so that the members of every object, at every
// depth, stand in ascending byte order of their keys (keys compared as
// decoded text, as a value tree sorts them). For text this program's own
// compact writer made from records, whose keys keep declaration order: the
// records are written straight from memory and only reordered here, which
// costs far less than building a value tree of them.
//
// The input must be compact JSON as CompactWriter writes it (no whitespace
// between tokens); anything else is copied through without reordering.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarnu::json {

std::string sort_object_keys(std::string_view compact);

}  // namespace tarnu::json
