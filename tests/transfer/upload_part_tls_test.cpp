// A part whose store presents a certificate the client cannot verify.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeservice/fake_service.h"
#include "http/transport.h"
#include "platform/files.h"
#include "support/certificates.h"
#include "support/files.h"
#include "transfer/part.h"
#include "transfer_fixture.h"

namespace pelmora::transfertest {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// A retry cannot mend a certificate rejection. The part ends with "not sent", a TransportError
// flagged CertificateRejected, one signing, no "retrying" report and a single log line. The
// untrusted store sees no request, because the TLS handshake fails first.
TEST_F(TransferTest, AStoreCertificateThatFailsVerificationEndsThePartAtOnceWithItsCause) {
  // The signed URL leads to a store whose authority the client does not trust.
  testsupport::TestAuthority authority;
  const auto& certificate = authority.Localhost();
  fakeservice::FakeService untrusted({.tls = fakeservice::TLSFiles{certificate.certificate, certificate.key}});
  // Swaps the fake store's base URL prefix for the untrusted store's, keeping the signed path and
  // query.
  service_.Store().ScriptAction({.action = "parts", .edit = [&](nlohmann::json& reply) {
                                   std::string url = reply["parts"][0]["url"];
                                   url.replace(0, service_.StoreBaseURL().size(), untrusted.StoreBaseURL());
                                   reply["parts"][0]["url"] = url;
                                 }});
  // The task is opened for 100 bytes and part 1 is sent from offset 0 with length 100, the whole
  // file.
  auto file = platform::File::OpenRead(writeFile("app.zip", testsupport::PatternBytes(100)));
  ASSERT_TRUE(file);
  std::vector<std::string> logged;
  int retries = 0;
  auto etag = transfer::uploadTaskPart(
      *client_, settings_, ctx::Context(), sessionID_, OpenTask(100), 1, **file, 0, 100, "application/zip",
      [&](std::int64_t, const std::string& phase) { retries += phase == "retrying" ? 1 : 0; },
      [&](const std::string& line) { logged.push_back(line); });

  ASSERT_FALSE(etag);
  // The cause ends in where trust came from, which the machine decides.
  const std::string cause = "SSL certificate problem: unable to get local issuer certificate (trusting ";
  EXPECT_THAT(etag.error().Message(), StartsWith("R2 part 1 not sent: " + cause));
  const auto* failure = etag.error().Find<http::TransportError>();
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->CertificateRejected());
  EXPECT_THAT(logged, ElementsAre(StartsWith("R2 part 1 attempt 1 of 4 failed: " + cause)));
  EXPECT_EQ(Actions("parts").size(), 1u) << "not retried";
  EXPECT_EQ(retries, 0);
  EXPECT_TRUE(untrusted.Requests().empty());
}

}  // namespace
}  // namespace pelmora::transfertest
