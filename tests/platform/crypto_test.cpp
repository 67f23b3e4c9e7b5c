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
