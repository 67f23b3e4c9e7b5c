#pragma once

#include <string>
#include <string_view>

namespace pelmora::http {

// What differs between the TLS libraries libcurl may be built with (each
// system's build has its own: Schannel on Windows, OpenSSL elsewhere),
// chosen by the name libcurl reports.
struct TLSLibrary {
  std::string Name;  // "Schannel", "OpenSSL/3.0.11"
  // Every handle asks for revocation checks on a best-effort basis: a
  // certificate known to be revoked is refused, one whose revocation server
  // cannot be reached, or that names none, is not.
  bool RevocationBestEffort = false;
  // Where the authorities come from when the environment names none.
  std::string SystemStore;
};

// The library libcurl names `name`, whose own default bundle is
// `defaultBundle` ("" when it has none).
TLSLibrary DescribeTLSLibrary(std::string_view name, std::string_view defaultBundle);

// The library this program's libcurl uses, looked up once.
const TLSLibrary& ThisTLSLibrary();

}  // namespace pelmora::http
