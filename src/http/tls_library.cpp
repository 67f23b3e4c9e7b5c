#include "http/tls_library.h"

#include "http/handles.h"
#include "text/quote.h"

namespace pelmora::http {

namespace {

struct KnownLibrary {
  std::string_view prefix;
  bool revocationBestEffort;
  std::string_view systemStore;
};

// Schannel checks the revocation of every certificate and fails when it
// cannot find out: behind a proxy that blocks the revocation servers
// (0x80092013), or for a corporate authority that names none (0x80092012),
// every request would fail.
constexpr KnownLibrary knownLibraries[] = {
    {"Schannel", true, "the system's certificate store"},
};

std::string defaultBundle() {
  CurlEasy probe(curl_easy_init());
  char* bundle = nullptr;
  if (!probe || curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle) != CURLE_OK || !bundle) return "";
  return bundle;
}

}  // namespace

TLSLibrary DescribeTLSLibrary(std::string_view name, std::string_view defaultBundle) {
  for (const auto& known : knownLibraries) {
    if (name.starts_with(known.prefix)) {
      return {.Name = std::string(name), .RevocationBestEffort = known.revocationBestEffort,
              .SystemStore = std::string(known.systemStore)};
    }
  }
  std::string store = "the system's default store";
  if (!defaultBundle.empty()) store.append(" ").append(text::PrintableLine(defaultBundle));
  return {.Name = std::string(name), .SystemStore = store};
}

const TLSLibrary& ThisTLSLibrary() {
  static const TLSLibrary library = [] {
    initCurl();
    const char* name = curl_version_info(CURLVERSION_NOW)->ssl_version;
    return DescribeTLSLibrary(name ? name : "", defaultBundle());
  }();
  return library;
}

}  // namespace pelmora::http
