// API replies as the client decodes them: every record a command reads.
// A record that decodes writes a form that decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/client.h"
#include "fuzz_check.h"

namespace {

using namespace pelmora;

template <class Record>
void decodeAndRoundTrip(const std::string& body) {
  Record record;
  if (client::DecodeReply(body, client::DecodeInto(record))) return;
  std::string written = text::EncodeJSON(client::ToJSON(record), false);
  Record again;
  FUZZ_CHECK(!client::DecodeReply(written, client::DecodeInto(again)));
  FUZZ_CHECK(text::EncodeJSON(client::ToJSON(again), false) == written);
}

template <class Record>
void decode(const std::string& body) {
  Record record;
  (void)client::DecodeReply(body, client::DecodeInto(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  decodeAndRoundTrip<client::Project>(body);
  decodeAndRoundTrip<std::vector<client::Project>>(body);
  decodeAndRoundTrip<client::VersionList>(body);
  decodeAndRoundTrip<client::MeResult>(body);
  decode<client::CliTokenResult>(body);
  decode<client::Session>(body);
  decode<client::SubmitResult>(body);
  return 0;
}
