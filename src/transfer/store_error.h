#pragma once

#include <string>

#include "sdkerrors/error.h"

namespace pelmora::transfer {

// Code and Message of an S3-style error document from the object store.
struct StoreError {
  std::string Code;
  std::string Message;
};

// The store answered a PUT with an error status: "HTTP <status> (<code>)".
class StoreRefusal final : public sdkerrors::ErrorValue {
 public:
  StoreRefusal(int status, std::string code) : Status(status), Code(std::move(code)) {}
  std::string Message() const override;
  int Status;
  std::string Code;  // the error document's Code; may be empty
};

// Reads the first Code and Message of the document's root; both are empty
// when the body is empty or not XML.
StoreError ParseStoreError(const std::string& body);

}  // namespace pelmora::transfer
