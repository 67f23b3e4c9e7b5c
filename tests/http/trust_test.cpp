#include "http/trust.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/certificates.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace pelmora::http {
namespace {

TEST(TrustFromEnvironmentTest, ReadsTheVariablesAsCurlDoesAndChecksWhatTheyName) {
  testsupport::TestAuthority authority;
  testsupport::TempDir dir;
  const std::string bundle = authority.BundleFile().string(), folder = authority.Folder().string();
  const std::string missing = (dir / "missing.pem").string();
  const std::string keyOnly = dir.Write("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  const std::string truncated = dir.Write("cut.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n");
  const std::string crlf = dir.Write("crlf.pem", "-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<Trust> want;
    std::string wantError = "";
  };
  const Case cases[] = {
      {"nothing set: the system store", {}, Trust{}},
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", bundle}}, Trust{.BundleFile = bundle}},
      {"CURL_CA_BUNDLE wins; SSL_CERT_FILE is then not read",
       {{"CURL_CA_BUNDLE", bundle}, {"SSL_CERT_FILE", missing}}, Trust{.BundleFile = bundle}},
      {"an empty CURL_CA_BUNDLE counts as unset", {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", bundle}},
       Trust{.BundleFile = bundle}},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", folder}}, Trust{.Folder = folder}},
      {"a file and a folder", {{"SSL_CERT_FILE", bundle}, {"SSL_CERT_DIR", folder}},
       Trust{.BundleFile = bundle, .Folder = folder}},
      {"Windows line ends", {{"SSL_CERT_FILE", crlf}}, Trust{.BundleFile = crlf}},
      {"missing bundle", {{"SSL_CERT_FILE", missing}}, std::nullopt,
       "SSL_CERT_FILE names a certificate bundle that cannot be read: open " + missing +
           ": no such file or directory"},
      {"missing CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", missing}, {"SSL_CERT_FILE", bundle}}, std::nullopt,
       "CURL_CA_BUNDLE names a certificate bundle that cannot be read: open " + missing +
           ": no such file or directory"},
      {"a key, no certificate", {{"SSL_CERT_FILE", keyOnly}}, std::nullopt,
       "SSL_CERT_FILE names \"" + keyOnly + "\", which holds no certificate"},
      {"a certificate cut short", {{"SSL_CERT_FILE", truncated}}, std::nullopt,
       "SSL_CERT_FILE names \"" + truncated + "\", which holds no certificate"},
      {"a folder as the bundle", {{"SSL_CERT_FILE", folder}}, std::nullopt,
       "SSL_CERT_FILE names \"" + folder + "\", which is not a file"},
      {"a file as the folder", {{"SSL_CERT_DIR", bundle}}, std::nullopt,
       "SSL_CERT_DIR names \"" + bundle + "\", which is not a folder"},
      {"missing folder", {{"SSL_CERT_DIR", missing}}, std::nullopt,
       "SSL_CERT_DIR names a certificate folder that cannot be read: stat " + missing +
           ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnvironment environment;
    environment.Isolate(dir.Path());
    for (const auto& [name, value] : c.env) environment.Set(name, value);
    auto trust = TrustFromEnvironment();
    if (!c.want) {
      ASSERT_FALSE(trust.ok());
      EXPECT_EQ(trust.error().Message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(trust.ok()) << trust.error().Message();
    EXPECT_EQ(trust->BundleFile, c.want->BundleFile);
    EXPECT_EQ(trust->Folder, c.want->Folder);
  }
}

}  // namespace
}  // namespace pelmora::http
