#pragma once

#include <string>
#include <utility>

namespace orlune {

// A back-end error is a plain lower-case message without a final full stop; an empty message
// means success. There are no error codes.
struct Error {
  std::string message;

  Error() = default;
  Error(std::string text) : message(std::move(text)) {}  // NOLINT: errors are built from texts
  Error(const char* text) : message(text) {}             // NOLINT

  explicit operator bool() const { return !message.empty(); }
};

// A value together with an error; the value is meaningful only when the error is empty.
template <class T>
struct Result {
  T value{};
  Error error;

  Result() = default;
  Result(T v) : value(std::move(v)) {}      // NOLINT: a plain value is a success
  Result(Error e) : error(std::move(e)) {}  // NOLINT: an error carries no value

  bool ok() const { return !error; }
};

}  // namespace orlune
