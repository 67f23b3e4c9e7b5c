/*
 * Checks that UploadDigest gives the same hex digest however its input is cut into Update calls. A
 * part size of 0 yields the plain SHA-256 of the whole input, and any other part size yields what
 * PartsDigest computes for that size.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/digests.h"
#include "support/files.h"
#include "transfer/digest.h"

namespace pelmora::transfertest {
namespace {

using testsupport::PartsDigest;
using testsupport::Sha256Hex;

// A whole file's digest fed in pieces of `piece` bytes, however they fall
// across the part boundaries.
std::string digestInPieces(const std::string& bytes, std::int64_t partSize, size_t piece) {
  transfer::UploadDigest digest(partSize);
  // substr clamps the last piece, so ten bytes in pieces of 3 are fed as 3, 3, 3 and 1.
  for (size_t offset = 0; offset < bytes.size(); offset += piece) {
    digest.Update(std::string_view(bytes).substr(offset, piece));
  }
  return digest.Finish();
}

TEST(UploadDigestTest, OnePieceIsThePlainSHA256AndPartsTheDigestOfTheirDigests) {
  const std::string bytes = testsupport::PatternBytes(10, 3);
  const std::string threeParts = PartsDigest(bytes, 4);

  struct Case {
    std::int64_t partSize;
    size_t piece;
    std::string expected;
  };
  // With part size 4 the ten bytes split into parts of 4, 4 and 2. A part size of 10 still takes
  // the parts form, with a single part.
  const Case cases[] = {
      {0, 10, Sha256Hex(bytes)}, {0, 3, Sha256Hex(bytes)}, {4, 10, threeParts},
      {4, 1, threeParts},        {4, 4, threeParts},       {4, 3, threeParts},
      {10, 7, PartsDigest(bytes, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "part size " << c.partSize << ", pieces of " << c.piece);
    EXPECT_EQ(digestInPieces(bytes, c.partSize, c.piece), c.expected);
  }
  // A digest that was never updated still finishes to a fixed, non-empty value.
  EXPECT_EQ(transfer::UploadDigest(0).Finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace pelmora::transfertest
