// Copies of many short texts packed next to each other, for tables and
// sorts that reach texts at random: texts that view the records themselves
// cost one record (often a cache miss of its own) per compare, while texts
// copied here share cache lines.
//
// A kept text never moves and stays valid as long as the arena; nothing is
// freed before the arena is. Not for concurrent writes.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tarnu::platform {

class TextArena {
 public:
  // The usual block; a text larger than it gets a block of its own size.
  static constexpr size_t kBlockBytes = 64 * 1024;

  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  TextArena(TextArena&&) = default;
  TextArena& operator=(TextArena&&) = default;

  // A copy of `text` owned by the arena.
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > room_) {
      const size_t size = std::max(kBlockBytes, text.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    char* copy = next_;
    std::memcpy(copy, text.data(), text.size());
    next_ += text.size();
    room_ -= text.size();
    return {copy, text.size()};
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t room_ = 0;
};

}  // namespace tarnu::platform
