// Result<T>: the value of an operation or the one user-facing error text.
//
// Every operation that can fail across a module line answers a Result
// instead of throwing. The error text is the system's own message and is
// passed through unchanged by callers. Result<void> carries only success or
// the error text.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnu {

// The failure half of a Result; build one with fail("text").
struct Error {
  std::string text;
};

// One overload per kind of text, so that a literal, a std::string_view
// constant and a built std::string all pick one without ambiguity.
inline Error fail(std::string text) { return Error{std::move(text)}; }
inline Error fail(std::string_view text) { return Error{std::string(text)}; }
inline Error fail(const char* text) { return Error{std::string(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_).text;
  }
  // Moves the error out, for passing it up as another Result's failure.
  Error take_error() {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return error_;
  }
  Error take_error() {
    assert(failed_);
    return Error{std::move(error_)};
  }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace tarnu
