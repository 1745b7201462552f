// The result envelope of the local web API: {"data": value, "ok": true} or
// {"error": text, "ok": false}, compact UTF-8 JSON with the keys of every
// object, at every depth, in ascending byte order (the results come written
// with their keys sorted). A success is sent as three pieces, the result's
// own bytes between the envelope's opening and closing, never copied into
// one text. Pure; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/wiped_string.hpp"

namespace tarnu::http {

// A result as compact JSON text with its keys sorted, never changed once
// written; wiped when its last holder lets go.
using ReplyText = std::shared_ptr<const platform::WipedString>;

struct SuccessEnvelope {
  std::string_view opening;
  ReplyText data;  // never null
  std::string_view closing;

  size_t size() const { return opening.size() + data->size() + closing.size(); }
};

SuccessEnvelope success_envelope(ReplyText data);
std::string failure_envelope(std::string_view error);

}  // namespace tarnu::http
