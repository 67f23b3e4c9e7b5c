#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>

namespace pelmora::sdkerrors {

class Error;

// One link of an error chain. Concrete kinds derive from it; callers find a
// kind anywhere in a chain with Error::Find.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string Message() const = 0;
  // The wrapped error, or an empty Error at the end of the chain.
  virtual Error Cause() const;
};

// A shared, immutable error value; the empty Error means success. A
// dropped Error is a warning: every failure is handled or passed on.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  explicit operator bool() const { return value_ != nullptr; }
  std::string Message() const { return value_ ? value_->Message() : std::string(); }
  Error Cause() const { return value_ ? value_->Cause() : Error(); }
  const ErrorValue* Get() const { return value_.get(); }

  // The first link, from the outside in, that is a T.
  template <class T>
  const T* Find() const {
    for (Error link = *this; link; link = link.Cause()) {
      if (auto found = dynamic_cast<const T*>(link.Get())) return found;
    }
    return nullptr;
  }

  // Whether `target` (the same value, not an equal one) is in the chain.
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.value_ == b.value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// Replaces an error's text while keeping the error as the cause.
class MessageError final : public ErrorValue {
 public:
  MessageError(std::string message, Error cause) : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  Error Cause() const override { return cause_; }

 private:
  std::string message_;
  Error cause_;
};

// A plain error with a message and no cause.
Error New(std::string message);

// A MessageError: the text is `message` (which normally already includes
// the cause's text) and `cause` stays reachable.
Error Wrap(std::string message, Error cause);

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return New(fmt::format(format, std::forward<Args>(args)...));
}

// Like fmt::format, keeping `cause` in the chain. The cause's text appears
// only where the format puts it: Wrapf(err, "open {}: {}", path, err).
template <class... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(fmt::format(format, std::forward<Args>(args)...), std::move(cause));
}

template <class T, class... Args>
Error Make(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace pelmora::sdkerrors

template <>
struct fmt::formatter<pelmora::sdkerrors::Error> : fmt::formatter<std::string> {
  template <class FormatContext>
  auto format(const pelmora::sdkerrors::Error& error, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(error.Message(), ctx);
  }
};
