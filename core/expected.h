// What a function that can fail returns, in the core and the run: its value, or the text that says
// why there is none ("cannot read /x/out.log: No such file or directory"). A small stand-in for
// C++23's std::expected with the error fixed to a message; `Expected<>` holds no value.
//
//   Expected<std::string> text = read_whole_file(path);
//   if (!text) return Unexpected{text.error()};
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orvik {

// The failure an Expected is made from: `return Unexpected{"cannot ..."};`.
struct Unexpected {
  std::string error;
};

template <typename T = void>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Unexpected failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The value; only when there is one.
  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Why there is no value; empty when there is one.
  const std::string& error() const {
    static const std::string none;
    return has_value() ? none : std::get<1>(state_);
  }

 private:
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Unexpected failure) : error_(std::move(failure.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace orvik
