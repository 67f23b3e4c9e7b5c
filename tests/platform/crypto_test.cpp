#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "text/hex.h"

namespace pelmora::platform {
namespace {

TEST(CryptoTest, SHA256MatchesTheStandardVectorsWholeAndInPieces) {
  EXPECT_EQ(text::Hex(Sha256Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(text::Hex(Sha256Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  for (std::string_view piece : {"a", "", "bc"}) pieces.Update(piece);
  EXPECT_EQ(pieces.Finish(), Sha256Of("abc"));
}

TEST(CryptoTest, MD5MatchesTheStandardVectorsInPieces) {
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{}, "d41d8cd98f00b204e9800998ecf8427e"},
      {{"a", "bc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {{"message ", "digest"}, "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& [pieces, want] : cases) {
    Md5 hasher;
    for (auto piece : pieces) hasher.Update(piece);
    EXPECT_EQ(text::Hex(hasher.Finish()), want);
  }
}

TEST(CryptoTest, HMACSHA256MatchesTheStandardVector) {
  EXPECT_EQ(text::Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, RandomBytesFillTheBuffer) {
  std::array<std::uint8_t, 32> first{}, second{};
  ASSERT_FALSE(RandomBytes(first));
  ASSERT_FALSE(RandomBytes(second));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace pelmora::platform
