/*
 * Checks that, when the service holds a release public key, an upgrade verifies the manifest's
 * detached signature before it reports a version, downloads an asset or swaps the program. Each
 * case builds an Installation, attaches a Handover that replaces the version probe and the swap,
 * publishes 1.2.0 and signs the served manifest in its own way. It then runs Upgrade, optionally
 * in check-only mode. Refused cases must leave the installation untouched with no asset
 * downloaded. Without a key, no .sig file is requested at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/signing_key.h"
#include "support/update_installation.h"
#include "update/service.h"

namespace pelmora::update {
namespace {

using ::testing::EndsWith;
using testsupport::Installation;
using testsupport::ReadFile;
using testsupport::SigningKey;
using testsupport::VersionScript;

// The version probe and the swap stand in for the system's, which would run
// the release's shell program: what is checked is the gate before them. The
// swap keeps what it was handed.
struct Handover {
  // The swap lambda captures this, so program is filled in on the Handover the test later
  // inspects.
  explicit Handover(Installation& installation) {
    installation.service.executableVersion = [](const ctx::Context&,
                                                const std::filesystem::path&) -> sdkerrors::Result<std::string> {
      // Always reports 1.2.0, the published version, so the check after download passes.
      return std::string("1.2.0");
    };
    installation.service.replaceExecutable = [this](const std::filesystem::path&, const std::filesystem::path& update,
                                                    std::string_view) -> sdkerrors::Result<bool> {
      program = ReadFile(update);
      // Returning true reports a swap that finishes after exit without touching the real
      // executable.
      return true;
    };
  }
  std::string program;
};

TEST(UpgradeRunTest, AReleaseKeyTakesOnlyAManifestItSigned) {
  using Sign = std::function<void(Installation&, const std::string& manifest)>;
  const SigningKey releaseKey;
  const SigningKey otherKey;
  struct Case {
    std::string name;
    Sign sign;
    bool checkOnly = false;
    std::string message;  // "" installs
  };
  // The returned lambda holds the key by reference; releaseKey and otherKey outlive every case.
  auto signWith = [](const SigningKey& key) {
    return [&key](Installation& installation, const std::string& manifest) {
      installation.fake.Downloads().SetSignature("latest", key.Sign(manifest));
    };
  };
  const std::string refused = "release manifest signature does not verify";
  const Case cases[] = {
      {"signed", signWith(releaseKey), false, ""},
      {"signed, check only", signWith(releaseKey), true, ""},
      {"unsigned", [](Installation&, const std::string&) {}, false, refused + ": download manifest.json.sig: HTTP 404"},
      {"unsigned, check only", [](Installation&, const std::string&) {}, true,
       refused + ": download manifest.json.sig: HTTP 404"},
      {"tampered after signing",
       [&](Installation& installation, const std::string& manifest) {
         signWith(releaseKey)(installation, manifest);
         // The asset URL is changed after signing, so the served manifest no longer matches the
         // signed bytes.
         installation.TamperAsset("1.2.0", [](nlohmann::json& entry) { entry["url"] = "http://127.0.0.1:1/other"; });
       },
       false, refused},
      {"signed by another key", signWith(otherKey), false, refused},
      {"signature cut short",
       [&](Installation& installation, const std::string& manifest) {
         // Keeping the first 63 characters yields a signature one short; the next case adds one.
         installation.fake.Downloads().SetSignature("latest", releaseKey.Sign(manifest).substr(0, 63));
       },
       false, refused},
      {"signature with a byte more",
       [&](Installation& installation, const std::string& manifest) {
         installation.fake.Downloads().SetSignature("latest", releaseKey.Sign(manifest) + "x");
       },
       false, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation;
    Handover handover(installation);
    installation.service.releasePublicKey = releaseKey.PublicKey();
    installation.Publish("1.2.0", VersionScript("1.2.0"));
    // The dump of the manifest as served is what gets signed, so "signed" cases verify byte for
    // byte.
    c.sign(installation, installation.fake.Downloads().Manifest("latest").dump());

    // An empty version asks for the latest release.
    auto [result, err] = installation.Upgrade("", c.checkOnly);
    if (c.message.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_TRUE(result.UpdateAvailable);
      EXPECT_EQ(result.Installed, !c.checkOnly);
      // Check-only finds the update but never hands a program to the swap.
      EXPECT_EQ(handover.program, c.checkOnly ? "" : VersionScript("1.2.0"));
      continue;
    }
    EXPECT_EQ(err.Message(), c.message);
    // A refused manifest is rejected before its version is read, so LatestVersion stays empty.
    EXPECT_EQ(result.LatestVersion, "");
    EXPECT_TRUE(installation.Untouched());
    EXPECT_EQ(installation.AssetDownloads(), 0u);
    EXPECT_EQ(handover.program, "");
  }
}

TEST(UpgradeRunTest, WithoutAReleaseKeyNoSignatureIsAskedFor) {
  Installation installation;
  Handover handover(installation);
  installation.Publish("1.2.0", VersionScript("1.2.0"));
  auto [result, err] = installation.Upgrade();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(result.Installed);
  EXPECT_EQ(handover.program, VersionScript("1.2.0"));
  // Served lists every requested path; none ends in .sig.
  EXPECT_THAT(installation.fake.Downloads().Served(), ::testing::Not(::testing::Contains(EndsWith(".sig"))));
}

}  // namespace
}  // namespace pelmora::update
