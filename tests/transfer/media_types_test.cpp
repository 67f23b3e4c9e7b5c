/*
 * Tests contentTypeFor, first with the built-in extension table alone and then with a table that
 * systemMediaTypes builds from platform registrations. The lookup takes the last extension of the
 * name's final path component and ignores case. It falls back to application/octet-stream, and
 * text types come back with a UTF-8 charset unless they carry one of their own.
 */
#include <gtest/gtest.h>

#include "platform/system.h"
#include "transfer/media_types.h"

namespace pelmora::transfertest {
namespace {

struct nameCase {
  std::string name;
  std::string type;
};

TEST(MediaTypeTest, BuiltInTableByExtensionOfThePublishedName) {
  // An empty system table, so only the built-in mapping answers.
  const transfer::mediaTypeTable none;
  // "backup.tar.gz" takes only its last extension and "file." has an empty one. In "v1.2/readme"
  // and "v1.2\readme" the dot sits before a separator of either kind, so neither name has an
  // extension.
  const nameCase cases[] = {
      {"app.zip", "application/zip"},
      {"APP.ZIP", "application/zip"},
      {"site/index.Html", "text/html; charset=utf-8"},
      {"backup.tar.gz", "application/gzip"},
      {"setup.exe", "application/octet-stream"},
      {"clip.webm", "audio/webm"},
      {"main.mjs", "text/javascript; charset=utf-8"},
      {"photo.pjpeg", "image/jpeg"},
      {"cal.ics", "text/calendar; charset=utf-8"},
      {"README", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"v1.2/readme", "application/octet-stream"},
      {"v1.2\\readme", "application/octet-stream"},
      {"notes.unknownext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::contentTypeFor(c.name, none), c.type) << c.name;
}

// POSIX registrations only fill the built-in table's gaps; Windows ones take precedence.
TEST(MediaTypeTest, SystemTypesFillTheGapsOrTakePrecedenceAsThePlatformDecides) {
  const bool systemFirst = platform::RegisteredMediaTypesComeFirst();
  // A registration of .js as text/plain is dropped when the table is built, so .js keeps the
  // built-in JavaScript type below.
  auto system = transfer::systemMediaTypes({{".7z", "application/x-7z-compressed"},
                                          {".zip", "application/x-zip-compressed"},
                                          {".md", "text/markdown"},
                                          {".csv", "text/comma-separated-values"},
                                          {".conf", "text/plain; charset=latin1"},
                                          {".js", "text/plain"}});
  EXPECT_EQ(system.count(".js"), 0u) << "plain-text JavaScript registrations are ignored";
  // Only .zip and .csv, which the built-in table also knows, depend on the platform. "text/plain;
  // charset=latin1" keeps its own charset.
  const nameCase cases[] = {
      {"a.7z", "application/x-7z-compressed"},
      {"A.7Z", "application/x-7z-compressed"},
      {"a.zip", systemFirst ? "application/x-zip-compressed" : "application/zip"},
      {"a.csv", systemFirst ? "text/comma-separated-values; charset=utf-8" : "text/csv; charset=utf-8"},
      {"a.md", "text/markdown; charset=utf-8"},
      {"a.conf", "text/plain; charset=latin1"},
      {"a.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::contentTypeFor(c.name, system), c.type) << c.name;
}

}  // namespace
}  // namespace pelmora::transfertest
