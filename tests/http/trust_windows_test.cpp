#include <filesystem>

#include <gtest/gtest.h>

#include "http/tls_library.h"
#include "http/trust.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "text/quote.h"

namespace pelmora::http {
namespace {

// Schannel trusts a bundle but has no certificate folders: a folder named
// must be refused, not silently left out of the checks.
TEST(TrustFromEnvironmentTest, AFolderOfCertificatesIsRefusedNamingTheTLSLibrary) {
  testsupport::TempDir dir;
  const std::string folder = (dir / "certs").string();
  std::filesystem::create_directory(folder);
  testsupport::ScopedEnvironment environment;
  environment.Isolate(dir.Path());
  environment.Set("SSL_CERT_DIR", folder);

  auto trust = TrustFromEnvironment();
  ASSERT_FALSE(trust.ok());
  EXPECT_EQ(trust.error().Message(),
            "SSL_CERT_DIR names " + text::Quote(folder) + ", but this build's TLS library (Schannel) cannot use it");
}

// Every handle of this build asks Schannel for best-effort revocation checks.
TEST(TLSLibraryTest, ThisBuildUsesSchannelWithBestEffortRevocation) {
  EXPECT_EQ(ThisTLSLibrary().Name, "Schannel");
  EXPECT_TRUE(ThisTLSLibrary().RevocationBestEffort);
}

}  // namespace
}  // namespace pelmora::http
