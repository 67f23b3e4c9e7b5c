/*
 * Exercises the upgrade path against a fake download service. fetchManifest builds the manifest
 * URL, caps the body and decodes the JSON, and Run (reached through Installation::Upgrade)
 * compares versions, downloads the platform asset, checks its size and SHA-256, runs it to confirm
 * its version and swaps it in. Each test builds a fresh Installation holding a 1.0.16 program and
 * publishes releases on the fake. It may also script faults or replace the service's
 * resolveExecutable or replaceExecutable hooks. It then checks the Result, the error text, and
 * whether the installed file and its directory were left untouched.
 */
#include <sys/stat.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sdkerrors/values.h"
#include "support/certificates.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/update_installation.h"
#include "text/quote.h"
#include "update/service.h"

namespace pelmora::update {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FilesStartingWith;
using testsupport::Installation;
using testsupport::installedContent;
using testsupport::ReadFile;
using testsupport::VersionScript;

// Slashes at the end of the base and blanks around the requested version must not change the path,
// and an empty, blank or "latest" request maps to the latest segment. For example, base suffix
// "//" with request "  " still yields .../latest/manifest.json.
TEST(FetchManifestTest, BuildsTheManifestURLFromTheAPIBase) {
  struct Case {
    std::string baseSuffix;
    std::string requested;
    std::string path;
  };
  const Case cases[] = {
      {"", "", "/api/downloads/pelmora-cli/latest/manifest.json"},
      {"/", "", "/api/downloads/pelmora-cli/latest/manifest.json"},
      {"//", "  ", "/api/downloads/pelmora-cli/latest/manifest.json"},
      {"", " 1.2.0\t", "/api/downloads/pelmora-cli/1.2.0/manifest.json"},
      {"/", "latest", "/api/downloads/pelmora-cli/latest/manifest.json"},
  };
  Installation installation;
  // One publication serves every case, since each reads either the latest or the 1.2.0 manifest of
  // the same release.
  installation.Publish("1.2.0", VersionScript("1.2.0"));
  for (const auto& c : cases) {
    SCOPED_TRACE("base suffix " + text::Quote(c.baseSuffix) + ", requested " + text::Quote(c.requested));
    auto manifest = fetchManifest(installation.service, ctx::Context(), installation.fake.BaseURL() + c.baseSuffix,
                                  c.requested);
    // Putting the error message where the version would be makes a failing case print its cause in
    // the assertion output.
    EXPECT_EQ(manifest.ok() ? manifest->Version : manifest.error().Message(), "1.2.0");
    // Served().back() is the path of the most recent request, so each case checks its own request
    // although the fake keeps them all.
    EXPECT_EQ(installation.fake.Downloads().Served().back(), c.path);
  }
}

TEST(FetchManifestTest, TheRequestedVersionStaysOnePathSegment) {
  Installation installation;
  // The requested text holds slashes, dot pairs, a query mark and a fragment mark; escaped, it
  // must stay one segment and not climb out of the downloads path.
  auto manifest = fetchManifest(installation.service, ctx::Context(), installation.fake.BaseURL(), "1.0/../../x?y=#z");
  ASSERT_FALSE(manifest.ok());
  auto sent = installation.fake.Requests();
  ASSERT_EQ(sent.size(), 1u);
  // Each '/' becomes %2F, '?' becomes %3F and '#' becomes %23, while '=' and '.' stay as they are,
  // so ".." can no longer act as a parent step; Requests() keeps the raw target the fake received.
  EXPECT_EQ(sent[0].target, "/api/downloads/pelmora-cli/1.0%2F..%2F..%2Fx%3Fy=%23z/manifest.json");
}

TEST(FetchManifestTest, DecodesTheAssetsAndIgnoresUnknownKeys) {
  Installation installation;
  // The asset key "extra" and the top-level "released" are unknown and must be skipped, not
  // rejected.
  installation.fake.Downloads().SetManifestBody("latest", R"({
    "schemaVersion": 1, "version": "2.0.0", "released": "today",
    "assets": {"linux-amd64": {"url": "http://x/a", "sha256": "AB", "size": 12, "extra": true},
               "windows-amd64": {"url": "http://x/b.exe"}}})");
  auto manifest = fetchManifest(installation.service, ctx::Context(), installation.fake.BaseURL(), "");
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  EXPECT_EQ(manifest->SchemaVersion, 1);
  ASSERT_EQ(manifest->Assets.size(), 2u);
  EXPECT_EQ(manifest->Assets["linux-amd64"].URL, "http://x/a");
  EXPECT_EQ(manifest->Assets["linux-amd64"].SHA256, "AB");
  EXPECT_EQ(manifest->Assets["linux-amd64"].Size, 12);
  // An asset without a size decodes as 0; the decoder accepts it, and a zero size is only refused
  // later, when an asset is chosen for download.
  EXPECT_EQ(manifest->Assets["windows-amd64"].Size, 0);
}

TEST(FetchManifestTest, AcceptsAManifestOfExactlyTheLimit) {
  Installation installation;
  std::string body = R"({"schemaVersion":1,"version":"2.0.0"})";
  // The padding brings the body to exactly 1 << 20 = 1048576 bytes. Whitespace after the object is
  // valid JSON, so only the size limit is being tested; the "too large" case below is the body
  // just past it.
  body += std::string((1 << 20) - body.size(), ' ');
  installation.fake.Downloads().SetManifestBody("latest", body);
  auto manifest = fetchManifest(installation.service, ctx::Context(), installation.fake.BaseURL(), "");
  EXPECT_TRUE(manifest.ok()) << manifest.error().Message();
}

TEST(FetchManifestTest, RejectsBadManifests) {
  struct Case {
    std::string name;
    std::string body;  // "" leaves the release unpublished
    std::string requested;
    std::string message;  // the start of the message
  };
  // A pad string of 1 << 20 bytes plus the JSON around it puts the body over the 1048576-byte
  // limit.
  const std::string tooLarge = R"({"schemaVersion":1,"version":"2.0.0","pad":")" + std::string(1 << 20, 'x') + "\"}";
  const Case cases[] = {
      {"missing", "", "", "download release manifest: HTTP 404"},
      {"malformed", R"({"schemaVersion": 1,)", "", "decode release manifest: "},
      {"not an object", "[1]", "", "decode release manifest: manifest must be a JSON object"},
      {"too large", tooLarge, "", "decode release manifest: release manifest is larger than 1048576 bytes"},
      {"trailing data", R"({"schemaVersion":1,"version":"2.0.0"} x)", "", "decode release manifest: "},
      {"nested too deep", R"({"schemaVersion":1,"version":"2.0.0","x":)" + std::string(100000, '['), "",
       "decode release manifest: invalid JSON: nested deeper than 512 levels"},
      {"schema as text", R"({"schemaVersion":"1","version":"2.0.0"})", "",
       "decode release manifest: schemaVersion must be an integer"},
      {"fractional size", R"({"schemaVersion":1,"version":"2.0.0","assets":{"a":{"size":1.5}}})", "",
       "decode release manifest: size must be an integer"},
      {"schema 2", R"({"schemaVersion":2,"version":"2.0.0"})", "", "unsupported release manifest schema 2"},
      {"no schema", R"({"version":"2.0.0"})", "", "unsupported release manifest schema 0"},
      {"blank version", R"({"schemaVersion":1,"version":"  "})", "", "release manifest has no version"},
      {"other version", R"({"schemaVersion":1,"version":"1.2.1"})", "1.2.0",
       R"(release manifest reports version "1.2.1", expected "1.2.0")"},
  };
  for (const auto& c : cases) {
    Installation installation;
    // An empty body leaves nothing published, which gives the 404 case. Otherwise the body is
    // stored under the requested version, or under "latest" when none is requested, matching the
    // path fetchManifest asks for.
    if (!c.body.empty()) installation.fake.Downloads().SetManifestBody(c.requested.empty() ? "latest" : c.requested, c.body);
    // Running the whole upgrade, not fetchManifest alone, also proves that a bad manifest leaves
    // LatestVersion empty and the installation untouched.
    auto [result, err] = installation.Upgrade(c.requested);
    EXPECT_TRUE(err) << c.name;
    EXPECT_THAT(err.Message(), StartsWith(c.message)) << c.name;
    EXPECT_EQ(result.LatestVersion, "") << c.name;
    EXPECT_TRUE(installation.Untouched()) << c.name;
  }
}

TEST(FetchManifestTest, TransportFailuresKeepTheirCause) {
  Installation installation;
  // A short timeout keeps the stalled request from holding up the test; the error must still name
  // the deadline as its cause.
  installation.service.requestTimeout = std::chrono::milliseconds(200);
  installation.fake.Script({.path = ".*/manifest.json", .action = fakeservice::FaultAction::Stall});
  auto manifest = fetchManifest(installation.service, ctx::Context(), installation.fake.BaseURL(), "");
  ASSERT_FALSE(manifest.ok());
  EXPECT_EQ(manifest.error().Message(), "download release manifest: context deadline exceeded");
  // Is() matches the wrapped cause, so a caller can tell a timeout from other failures despite the
  // "download release manifest: " prefix.
  EXPECT_TRUE(manifest.error().Is(ctx::DeadlineExceeded()));
}

TEST(UpgradeRunTest, InstallsAVerifiedNewerRelease) {
  Installation installation;
  auto asset = installation.Publish("1.2.0", VersionScript("1.2.0"));
  // Uppercasing the published digest checks that the SHA-256 comparison ignores letter case.
  installation.TamperAsset("1.2.0", [](nlohmann::json& entry) {
    std::string digest = entry["sha256"];
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    entry["sha256"] = digest;
  });

  auto [result, err] = installation.Upgrade();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(result.CurrentVersion, "1.0.16");
  EXPECT_EQ(result.LatestVersion, "1.2.0");
  EXPECT_TRUE(result.UpdateAvailable);
  EXPECT_TRUE(result.Installed);
  EXPECT_FALSE(result.FinishesAfterExit);
  EXPECT_EQ(ReadFile(installation.Executable()), VersionScript("1.2.0"));
  // Mode 0755 shows that the swapped-in file ends up executable.
  EXPECT_EQ(std::filesystem::status(installation.Executable()).permissions(), std::filesystem::perms(0755));
  // Update files are created beside the executable under this prefix, and none may remain after a
  // successful swap.
  EXPECT_THAT(FilesStartingWith(installation.installDir.Path(), ".pelmora-update-"), ::testing::IsEmpty());
  EXPECT_EQ(installation.AssetDownloads(), 1u);
}

TEST(UpgradeRunTest, DecidesWhetherAReleaseApplies) {
  struct Case {
    std::string published;
    bool latest;
    std::string requested;
    bool checkOnly;
    bool available;
    bool installed;
  };
  // A version named in the request counts as available whenever it differs from the running
  // 1.0.16, older ones included. Without a request, or with "latest", only a newer latest release
  // counts. Check-only runs report availability but never install.
  const Case cases[] = {
      {"1.2.0", true, "", true, true, false},         // check only: nothing is downloaded
      {"1.0.16", true, "", false, false, false},      // latest is the running version
      {"1.0.3", true, "", false, false, false},       // latest is older
      {"1.0.3", true, "latest", false, false, false}, // "latest" by name is no request
      {"1.0.16", false, "1.0.16", false, false, false},
      {"1.0.3", false, "1.0.3", false, true, true},   // an older release on request
      {"1.0.16-rc.1", false, "1.0.16-rc.1", true, true, false},
  };
  for (const auto& c : cases) {
    Installation installation;
    installation.Publish(c.published, VersionScript(c.published), c.latest);
    auto [result, err] = installation.Upgrade(c.requested, c.checkOnly);
    std::string name = c.published + " requested " + text::Quote(c.requested);
    EXPECT_FALSE(err) << name << ": " << err.Message();
    EXPECT_EQ(result.LatestVersion, c.published) << name;
    EXPECT_EQ(result.UpdateAvailable, c.available) << name;
    EXPECT_EQ(result.Installed, c.installed) << name;
    // Only an install downloads the asset: check-only runs and runs where no release applies stop
    // after the manifest.
    EXPECT_EQ(installation.AssetDownloads(), c.installed ? 1u : 0u) << name;
    EXPECT_EQ(installation.Untouched(), !c.installed) << name;
  }
}

// "nightly" fails parsing, yet the result still reports it as LatestVersion, because the manifest
// was read before the comparison failed.
TEST(UpgradeRunTest, ComparisonFailureIsReportedWithTheVersions) {
  Installation installation;
  installation.fake.Downloads().SetManifestBody("latest", R"({"schemaVersion":1,"version":"nightly"})");
  auto [result, err] = installation.Upgrade();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(invalid release version "nightly": expected major.minor.patch)");
  EXPECT_EQ(result.LatestVersion, "nightly");
  EXPECT_FALSE(result.UpdateAvailable);
}

TEST(UpgradeRunTest, RejectsBadDownloadsAndLeavesTheInstallationAlone) {
  struct Case {
    std::string name;
    std::string program;
    std::function<void(nlohmann::json&)> tamper;
    std::function<void(Installation&)> prepare;
    std::string messageStart;
    std::string messageEnd;
    bool served;  // the file was sent
    bool runs;
  };
  const std::string program = VersionScript("1.2.0");
  const auto size = static_cast<std::int64_t>(program.size());
  // The first number is the count of bytes actually read, and the second is the size the manifest
  // claims.
  const auto sizeMessage = [](std::int64_t read, std::int64_t expected) {
    return fmt::format("downloaded asset size {} does not match manifest size {}", read, expected);
  };
  // served tells whether the asset was fetched, and runs whether the downloaded file was executed.
  // Bad metadata and sizes over the limit are refused before any asset request. An asset of
  // exactly 512 MiB passes the limit, is fetched and then fails on its size. Size and digest
  // mismatches are caught after reading but before running. Version and exit-status failures only
  // show up by running the file.
  const Case cases[] = {
      {"size zero", program, [](nlohmann::json& a) { a["size"] = 0; }, nullptr,
       "release manifest contains invalid asset metadata", "", false, false},
      {"negative size", program, [](nlohmann::json& a) { a["size"] = -5; }, nullptr,
       "release manifest contains invalid asset metadata", "", false, false},
      {"short digest", program, [](nlohmann::json& a) { a["sha256"] = a["sha256"].get<std::string>().substr(1); },
       nullptr, "release manifest contains invalid asset metadata", "", false, false},
      {"size over 512 MiB", program, [](nlohmann::json& a) { a["size"] = (std::int64_t{512} << 20) + 1; }, nullptr,
       "release manifest asset size 536870913 is over the limit of 536870912 bytes", "", false, false},
      {"size of 512 MiB", program, [](nlohmann::json& a) { a["size"] = std::int64_t{512} << 20; }, nullptr,
       sizeMessage(size, std::int64_t{512} << 20), "", true, false},
      {"body shorter than size", program, [](nlohmann::json& a) { a["size"] = a["size"].get<std::int64_t>() + 1; },
       nullptr, sizeMessage(size, size + 1), "", true, false},
      {"body longer than size", program, [](nlohmann::json& a) { a["size"] = a["size"].get<std::int64_t>() - 1; },
       nullptr, sizeMessage(size, size - 1), "", true, false},
      {"wrong digest", program, [](nlohmann::json& a) { a["sha256"] = std::string(64, '0'); }, nullptr,
       "downloaded asset SHA-256 does not match release manifest", "", true, false},
      {"server failure", program, nullptr,
       [](Installation& i) { i.fake.Script({.method = "GET", .path = ".*/linux-amd64/pelmora", .status = 500}); },
       "download release asset: HTTP 500", "", false, false},
      {"connection dropped", program, nullptr,
       [](Installation& i) {
         // Drop ends the connection during the response, and the expected error then starts with
         // "read release asset: " instead of the download prefix.
         i.fake.Script({.method = "GET", .path = ".*/linux-amd64/pelmora", .action = fakeservice::FaultAction::Drop});
       },
       "read release asset: ", "", false, false},
      {"reports another version", VersionScript("7.7.7"), nullptr, nullptr,
       R"(downloaded executable reports version "7.7.7", expected "1.2.0")", "", true, true},
      {"exits with a failure", VersionScript("1.2.0", 3), nullptr, nullptr, "verify downloaded executable: ",
       "exited with status 3", true, true},
      {"not a program", std::string("\x7f" "ELF garbage", 12), nullptr, nullptr, "verify downloaded executable: start ",
       "exec format error", true, false},
      {"no asset for the platform", program,
       nullptr, [](Installation& i) {
         // Rewrites the latest manifest so that only a windows-amd64 entry remains, leaving no
         // asset for linux-amd64.
         auto manifest = i.fake.Downloads().Manifest("latest");
         manifest["assets"] = {{"windows-amd64", manifest["assets"]["linux-amd64"]}};
         i.fake.Downloads().SetManifest("latest", manifest);
       },
       "release 1.2.0 does not support linux-amd64", "", false, false},
  };
  for (const auto& c : cases) {
    Installation installation;
    installation.Publish("1.2.0", c.program);
    // TamperAsset edits both the latest manifest and the 1.2.0 manifest, so the run sees the
    // change whichever one it fetches.
    if (c.tamper) installation.TamperAsset("1.2.0", c.tamper);
    if (c.prepare) c.prepare(installation);

    auto [result, err] = installation.Upgrade();
    EXPECT_TRUE(err) << c.name;
    EXPECT_THAT(err.Message(), StartsWith(c.messageStart)) << c.name;
    EXPECT_THAT(err.Message(), EndsWith(c.messageEnd)) << c.name;
    // The published 1.2.0 is newer than 1.0.16 in every case, so UpdateAvailable stays true even
    // though the install fails.
    EXPECT_TRUE(result.UpdateAvailable) << c.name;
    EXPECT_FALSE(result.Installed) << c.name;
    EXPECT_TRUE(installation.Untouched()) << c.name;
    EXPECT_EQ(installation.AssetDownloads() > 0, c.served) << c.name;
    EXPECT_EQ(installation.DownloadRan(), c.runs) << c.name << ": run only once size and digest matched";
  }
}

// However long the body, nothing past the manifest's size reaches the file
// beside the program, and the download ends there rather than at the time
// limit.
TEST(DownloadAssetTest, AnEndlessBodyStopsAtTheManifestSize) {
  httplib::Server server;
  server.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
    // The provider returns a 64 KiB block on every call and never signals the end, so only the
    // reader can stop the transfer.
    response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      const std::string block(64 << 10, 'x');
      return sink.write(block.data(), block.size());
    });
  });
  // Binding to a free port before listening lets the test know the port while the thread starts
  // serving.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  Installation installation;
  const std::int64_t size = 1'000'000;
  std::int64_t written = 0;
  // A callback takes the place of the update file; it counts the bytes it is handed, to show how
  // much would have been written.
  auto err = downloadAsset(installation.service, ctx::Context(), "http://127.0.0.1:" + std::to_string(port) + "/endless",
                           std::string(64, '0'), size, [&written](std::string_view bytes) {
                             written += static_cast<std::int64_t>(bytes.size());
                             return sdkerrors::Error();
                           });
  // stop() must come before join(), or listen_after_bind would keep running and the join would
  // block.
  server.stop();
  serving.join();
  // Reading stops one byte past the manifest size, 1000000 + 1 = 1000001, which is enough to prove
  // the body is longer without reading it all.
  EXPECT_EQ(err.Message(), "downloaded asset size 1000001 does not match manifest size 1000000");
  // That extra byte is read but never handed to the callback, so at most the manifest's size is
  // written.
  EXPECT_LE(written, size);
}

TEST(UpgradeRunTest, SetupFailuresBeforeTheDownload) {
  Installation installation;
  installation.Publish("1.2.0", VersionScript("1.2.0"));

  // The failing hook makes the executable lookup fail, and Run prefixes its message with "resolve
  // current executable: ".
  installation.service.resolveExecutable = []() -> sdkerrors::Result<std::filesystem::path> {
    return sdkerrors::New("no such process image");
  };
  auto [unresolved, resolveErr] = installation.Upgrade();
  EXPECT_EQ(resolveErr.Message(), "resolve current executable: no such process image");

  // Pointing at a file in a directory that does not exist makes creating the update file beside it
  // fail.
  auto missingDir = installation.installDir / "gone" / "pelmora";
  installation.service.resolveExecutable = [missingDir]() -> sdkerrors::Result<std::filesystem::path> {
    return missingDir;
  };
  auto [uncreated, createErr] = installation.Upgrade();
  EXPECT_THAT(createErr.Message(), StartsWith("create update beside " + missingDir.string() + ": create "));
  EXPECT_THAT(createErr.Message(), EndsWith("no such file or directory"));
  // Both failures come before any asset request, so neither run downloaded anything.
  EXPECT_EQ(installation.AssetDownloads(), 0u);
}

TEST(UpgradeRunTest, ReplacementFailureRemovesTheDownload) {
  Installation installation;
  installation.Publish("1.2.0", VersionScript("1.2.0"));
  // The hook fails after the download has been verified; the update file must still be removed, so
  // that Untouched holds.
  installation.service.replaceExecutable = [](const std::filesystem::path&, const std::filesystem::path&,
                                              std::string_view) -> sdkerrors::Result<bool> {
    return sdkerrors::New("file is locked");
  };
  auto [result, err] = installation.Upgrade();
  EXPECT_EQ(err.Message(), "replace current executable: file is locked");
  EXPECT_FALSE(result.Installed);
  EXPECT_TRUE(installation.Untouched());
}

TEST(UpgradeRunTest, ADownloadThatFinishesAfterExitIsLeftForTheReplacement) {
  Installation installation;
  installation.Publish("1.2.0", VersionScript("1.2.0"));
  std::filesystem::path handedOver;
  std::string handedOverVersion;
  // Returning true tells Run the swap finishes after the process exits; the hook records the
  // update path and version it was handed.
  installation.service.replaceExecutable = [&](const std::filesystem::path&, const std::filesystem::path& update,
                                               std::string_view version) -> sdkerrors::Result<bool> {
    handedOver = update;
    handedOverVersion = version;
    return true;
  };
  auto [result, err] = installation.Upgrade();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(result.Installed);
  EXPECT_TRUE(result.FinishesAfterExit);
  EXPECT_EQ(ReadFile(handedOver), VersionScript("1.2.0"));
  EXPECT_EQ(handedOverVersion, "1.2.0") << "the script names it in a failure record";
  // The current executable keeps its content, and the verified update is left in place for the
  // deferred replacement.
  EXPECT_EQ(ReadFile(installation.Executable()), installedContent);
}

TEST(UpgradeRunTest, CancellationStopsAStalledDownloadWithItsCause) {
  Installation installation;
  installation.Publish("1.2.0", VersionScript("1.2.0"));
  installation.fake.Script({.method = "GET", .path = ".*/linux-amd64/pelmora", .action = fakeservice::FaultAction::Stall});
  // cancel takes an error, which the context then carries as the cause of its cancellation.
  auto [context, cancel] = ctx::WithCancel(ctx::Context());
  // Interrupts once the download is held, however long the manifest took.
  std::thread interrupter([&cancel, &installation] {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until the fake reports a held request, with a 20-second cap so that a download which
    // never stalls cannot keep the thread waiting forever.
    while (installation.fake.StalledNow() == 0 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel(sdkerrors::Make<sdkerrors::InterruptedError>("interrupt"));
  });
  // Cancelling only once the asset request is held makes the error come from the download step,
  // not from the manifest.
  auto [result, err] = installation.Upgrade("", false, context);
  interrupter.join();
  ASSERT_TRUE(err);
  // Find reaches the InterruptedError through the wrapping, showing that the cancellation cause
  // survives.
  EXPECT_NE(err.Find<sdkerrors::InterruptedError>(), nullptr) << err.Message();
  EXPECT_THAT(err.Message(), StartsWith("download release asset: "));
  EXPECT_TRUE(installation.Untouched());
}

TEST(UpgradeRunTest, AManifestRedirectIsFollowedOnlyWhileItStaysOnHTTPS) {
  testsupport::TestAuthority authority;
  testsupport::TempDir home;
  testsupport::ScopedEnvironment environment;
  // Isolating the home directory and pointing SSL_CERT_FILE at the test authority's bundle lets
  // the client accept the fake's localhost certificate.
  environment.Isolate(home.Path());
  environment.Set("SSL_CERT_FILE", authority.BundleFile().string());
  const std::string manifestPath = "/api/downloads/pelmora-cli/latest/manifest.json";
  for (bool toPlainHTTP : {false, true}) {
    SCOPED_TRACE(toPlainHTTP ? "to http" : "to https");
    // The fake serves TLS with a localhost certificate and builds its URLs on "localhost", so the
    // name in the certificate matches.
    Installation installation(fakeservice::Options{
        .tls = fakeservice::TLSFiles{authority.Localhost().certificate, authority.Localhost().key},
        .urlHost = "localhost"});
    installation.Publish("1.2.0", VersionScript("1.2.0"));
    // The same release over plain http, which must never be asked.
    fakeservice::FakeService plain;
    // The plain server holds the same manifest, so a followed redirect would have succeeded; only
    // the refusal keeps it from being asked.
    plain.Downloads().SetManifest("latest", installation.fake.Downloads().Manifest("latest"));
    std::string target = (toPlainHTTP ? plain.BaseURL() : installation.fake.BaseURL()) + manifestPath;
    // A 302 on the manifest path points either back at the same https fake or at the plain http
    // server.
    installation.fake.Script({.path = manifestPath, .status = 302, .location = target});

    auto [result, err] = installation.Upgrade();
    if (!toPlainHTTP) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_TRUE(result.Installed);
      continue;
    }
    EXPECT_EQ(err.Message(), "download release manifest: GET " + text::Quote(installation.fake.BaseURL() + manifestPath) +
                                 ": redirect to " + text::Quote(target) + " refused: it leaves https");
    EXPECT_FALSE(result.Installed);
    EXPECT_TRUE(installation.Untouched());
    EXPECT_EQ(installation.AssetDownloads(), 0u);
    // The plain server received no request, so the redirect was refused before any connection to
    // it.
    EXPECT_THAT(plain.Requests(), ::testing::IsEmpty());
  }
}

TEST(UpgradeRunTest, AManifestIsFollowedThroughAFewRedirectsButNotALoop) {
  const std::string manifestPath = "/api/downloads/pelmora-cli/latest/manifest.json";
  struct Case {
    int redirects;
    bool installs;
  };
  // Three redirects to the same URL are followed, but eleven are refused, so the redirect limit
  // lies between them.
  for (Case c : {Case{3, true}, Case{11, false}}) {
    SCOPED_TRACE(testing::Message() << c.redirects << " redirects");
    Installation installation;
    installation.Publish("1.2.0", VersionScript("1.2.0"));
    const std::string manifestURL = installation.fake.BaseURL() + manifestPath;
    // times limits the 302 to the first c.redirects requests; after that the manifest is served
    // normally.
    installation.fake.Script({.path = manifestPath, .status = 302, .times = c.redirects, .location = manifestURL});

    auto [result, err] = installation.Upgrade();
    if (c.installs) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_TRUE(result.Installed);
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith("download release manifest: GET " + text::Quote(manifestURL) + ": "));
    // Only the word "redirect" is checked, leaving the exact wording of the limit error open.
    EXPECT_THAT(err.Message(), HasSubstr("redirect"));
    EXPECT_TRUE(installation.Untouched());
  }
}

}  // namespace
}  // namespace pelmora::update
