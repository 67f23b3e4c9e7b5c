#include "http/trust.h"

#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utf8_path.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "text/quote.h"

namespace pelmora::http {
namespace {

using ::testing::StartsWith;
using text::Quote;

// Only the PEM markers are checked here; the TLS library reads the rest.
constexpr const char* pemCertificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

struct TrustCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<Trust> want;
  // The start of the error; a system error's reason follows in the system's words.
  std::string wantError = "";
};

void expectTrust(const testsupport::TempDir& home, const TrustCase& c) {
  SCOPED_TRACE(c.name);
  testsupport::ScopedEnvironment environment;
  environment.Isolate(home.Path());
  for (const auto& [name, value] : c.env) environment.Set(name, value);
  auto trust = TrustFromEnvironment();
  if (!c.want) {
    ASSERT_FALSE(trust.ok());
    EXPECT_THAT(trust.error().Message(), StartsWith(c.wantError));
    return;
  }
  ASSERT_TRUE(trust.ok()) << trust.error().Message();
  EXPECT_EQ(trust->BundleFile, c.want->BundleFile);
  EXPECT_EQ(trust->Folder, c.want->Folder);
  EXPECT_EQ(trust->BundleVariable, c.want->BundleVariable);
  EXPECT_EQ(trust->FolderVariable, c.want->FolderVariable);
}

TEST(TrustFromEnvironmentTest, ReadsTheBundleVariablesAsCurlDoesAndChecksTheFile) {
  testsupport::TempDir dir;
  const std::string bundle = dir.Write("bundle.pem", pemCertificate).string();
  const std::string missing = (dir / "missing.pem").string();
  const std::string folder = (dir / "certs").string();
  std::filesystem::create_directory(folder);
  const std::string keyOnly =
      dir.Write("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n").string();
  const std::string truncated = dir.Write("cut.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n").string();
  const std::string crlf =
      dir.Write("crlf.pem", "-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\n").string();
  const std::string outsideASCII =
      platform::UTF8FromPath(dir.Write(std::filesystem::path(u8"Zoë-用户") / "ca.pem", pemCertificate));
  const TrustCase cases[] = {
      {"nothing set: the system store", {}, Trust{}},
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", bundle}}, Trust{.BundleFile = bundle, .BundleVariable = "SSL_CERT_FILE"}},
      {"CURL_CA_BUNDLE wins; SSL_CERT_FILE is then not read",
       {{"CURL_CA_BUNDLE", bundle}, {"SSL_CERT_FILE", missing}},
       Trust{.BundleFile = bundle, .BundleVariable = "CURL_CA_BUNDLE"}},
      {"an empty CURL_CA_BUNDLE counts as unset", {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", bundle}},
       Trust{.BundleFile = bundle, .BundleVariable = "SSL_CERT_FILE"}},
      {"Windows line ends", {{"SSL_CERT_FILE", crlf}}, Trust{.BundleFile = crlf, .BundleVariable = "SSL_CERT_FILE"}},
      {"a folder named outside ASCII and the code page", {{"CURL_CA_BUNDLE", outsideASCII}},
       Trust{.BundleFile = outsideASCII, .BundleVariable = "CURL_CA_BUNDLE"}},
      {"missing bundle", {{"SSL_CERT_FILE", missing}}, std::nullopt,
       "SSL_CERT_FILE names a certificate bundle that cannot be read: open " + missing + ": "},
      {"missing CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", missing}, {"SSL_CERT_FILE", bundle}}, std::nullopt,
       "CURL_CA_BUNDLE names a certificate bundle that cannot be read: open " + missing + ": "},
      {"a key, no certificate", {{"SSL_CERT_FILE", keyOnly}}, std::nullopt,
       "SSL_CERT_FILE names " + Quote(keyOnly) + ", which holds no certificate"},
      {"a certificate cut short", {{"SSL_CERT_FILE", truncated}}, std::nullopt,
       "SSL_CERT_FILE names " + Quote(truncated) + ", which holds no certificate"},
      {"a folder as the bundle", {{"SSL_CERT_FILE", folder}}, std::nullopt,
       "SSL_CERT_FILE names " + Quote(folder) + ", which is not a file"},
      {"a file as the folder", {{"SSL_CERT_DIR", bundle}}, std::nullopt,
       "SSL_CERT_DIR names " + Quote(bundle) + ", which is not a folder"},
      {"missing folder", {{"SSL_CERT_DIR", missing}}, std::nullopt,
       "SSL_CERT_DIR names a certificate folder that cannot be read: stat " + missing + ": "},
  };
  for (const auto& c : cases) expectTrust(dir, c);
}

TEST(TrustFromEnvironmentTest, AFolderOfCertificatesIsTrusted) {
  testsupport::TempDir dir;
  const std::string bundle = dir.Write("bundle.pem", pemCertificate).string();
  const std::string folder = (dir / "certs").string();
  std::filesystem::create_directory(folder);
  const TrustCase cases[] = {
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", folder}}, Trust{.Folder = folder, .FolderVariable = "SSL_CERT_DIR"}},
      {"a file and a folder", {{"SSL_CERT_FILE", bundle}, {"SSL_CERT_DIR", folder}},
       Trust{.BundleFile = bundle, .Folder = folder, .BundleVariable = "SSL_CERT_FILE",
             .FolderVariable = "SSL_CERT_DIR"}},
  };
  for (const auto& c : cases) expectTrust(dir, c);
}

// What a TLS failure says about where the authorities came from.
TEST(TrustSourceTest, NamesTheBundleAndFolderWithTheirVariablesElseTheSystemsStore) {
  const std::string store = "the system's certificate store";
  struct Case {
    Trust trust;
    std::string source;
  };
  const Case cases[] = {
      {Trust{}, store},
      {Trust{.BundleFile = R"(C:\Users\Zoë\ca.pem)", .BundleVariable = "CURL_CA_BUNDLE"},
       R"(the bundle C:\Users\Zoë\ca.pem named by CURL_CA_BUNDLE)"},
      {Trust{.Folder = "/etc/corp", .FolderVariable = "SSL_CERT_DIR"}, "the folder /etc/corp named by SSL_CERT_DIR"},
      {Trust{.BundleFile = "/a.pem", .Folder = "/certs", .BundleVariable = "SSL_CERT_FILE",
             .FolderVariable = "SSL_CERT_DIR"},
       "the bundle /a.pem named by SSL_CERT_FILE and the folder /certs named by SSL_CERT_DIR"},
      {Trust{.BundleFile = "/given.pem"}, "the bundle /given.pem"},
      {Trust{.BundleFile = "/x\x1b[2J.pem", .BundleVariable = "SSL_CERT_FILE"},
       "the bundle /x\\x1b[2J.pem named by SSL_CERT_FILE"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrustSource(c.trust, store), c.source);
}

}  // namespace
}  // namespace pelmora::http
