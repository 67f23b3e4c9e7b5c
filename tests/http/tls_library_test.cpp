#include "http/tls_library.h"

#include <gtest/gtest.h>

namespace pelmora::http {
namespace {

// Every handle's TLS options and the name of the system's store, by the
// library libcurl reports.
TEST(TLSLibraryTest, SchannelChecksRevocationOnABestEffortBasis) {
  struct Case {
    const char* name;
    const char* defaultBundle;
    bool bestEffort;
    const char* systemStore;
  };
  const Case cases[] = {
      {"Schannel", "", true, "the system's certificate store"},
      {"OpenSSL/3.0.11", "/etc/ssl/certs/ca-certificates.crt", false,
       "the system's default store /etc/ssl/certs/ca-certificates.crt"},
      {"OpenSSL/3.0.11", "", false, "the system's default store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLSLibrary library = DescribeTLSLibrary(c.name, c.defaultBundle);
    EXPECT_EQ(library.Name, c.name);
    EXPECT_EQ(library.RevocationBestEffort, c.bestEffort);
    EXPECT_EQ(library.SystemStore, c.systemStore);
  }
}

}  // namespace
}  // namespace pelmora::http
