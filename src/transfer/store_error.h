#pragma once

#include <string>

namespace pelmora::transfer {

// Code and Message of an S3-style error document from the object store.
struct StoreError {
  std::string Code;
  std::string Message;
};

// Reads the first Code and Message of the document's root; both are empty
// when the body is empty or not XML.
StoreError ParseStoreError(const std::string& body);

}  // namespace pelmora::transfer
