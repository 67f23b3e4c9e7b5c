#include "sdkerrors/error.h"

#include <fmt/format.h>

namespace pelmora::sdkerrors {

namespace {

class PlainError final : public ErrorValue {
 public:
  explicit PlainError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

}  // namespace

Error ErrorValue::Cause() const { return Error(); }

bool Error::Is(const Error& target) const {
  if (!target) return false;
  for (Error link = *this; link; link = link.Cause()) {
    if (link == target) return true;
  }
  return false;
}

Error New(std::string message) { return Make<PlainError>(std::move(message)); }

Error Wrap(std::string message, Error cause) { return Make<MessageError>(std::move(message), std::move(cause)); }

}  // namespace pelmora::sdkerrors

// Error's formatter (error.h) reuses fmt's string formatter, whose body is in
// fmt/format.h; it is compiled here once, so users of error.h need only
// fmt/core.h.
template auto fmt::formatter<fmt::string_view>::format(const fmt::string_view&, fmt::format_context&) const
    -> fmt::appender;
