/*
 * Formats store refusals and extracts Code and Message from XML error bodies.
 */
#include "transfer/store_error.h"

#include <fmt/format.h>
#include <pugixml.hpp>

namespace pelmora::transfer {

std::string StoreRefusal::Message() const { return fmt::format("HTTP {} ({})", Status, Code); }

StoreError ParseStoreError(const std::string& body) {
  pugi::xml_document document;
  (void)document.load_buffer(body.data(), body.size());
  pugi::xml_node root = document.document_element();
  return {root.child("Code").text().get(), root.child("Message").text().get()};
}

}  // namespace pelmora::transfer
