#include <gtest/gtest.h>

#include "platform/signature.h"
#include "text/hex.h"

namespace pelmora::platform {
namespace {

std::string bytes(std::string_view hex) { return text::ParseHex(hex).value(); }

// The first two Ed25519 test vectors of RFC 8032: an empty message and the
// one-byte message 0x72.
const std::string firstKey = bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string firstSignature = bytes(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
const std::string secondKey = bytes("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string secondMessage = "\x72";
const std::string secondSignature = bytes(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

std::string flipLastBit(std::string text) {
  text.back() = static_cast<char>(text.back() ^ 1);
  return text;
}

TEST(SignatureTest, Ed25519TakesOnlyTheKeysOwnSignatureOfTheExactMessage) {
  struct Case {
    const char* name;
    std::string key;
    std::string message;
    std::string signature;
    bool verifies;
  };
  const Case cases[] = {
      {"empty message", firstKey, "", firstSignature, true},
      {"one byte", secondKey, secondMessage, secondSignature, true},
      {"other message", secondKey, "\x73", secondSignature, false},
      {"message with a byte more", secondKey, secondMessage + "\n", secondSignature, false},
      {"signature altered", secondKey, secondMessage, flipLastBit(secondSignature), false},
      {"other key", firstKey, secondMessage, secondSignature, false},
      {"key cut short", secondKey.substr(0, 31), secondMessage, secondSignature, false},
      {"key with a byte more", secondKey + '\0', secondMessage, secondSignature, false},
      {"signature cut short", secondKey, secondMessage, secondSignature.substr(0, 63), false},
      {"signature with a byte more", secondKey, secondMessage, secondSignature + '\0', false},
      {"no signature", secondKey, secondMessage, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = VerifyEd25519(c.key, c.message, c.signature);
    ASSERT_TRUE(verified.ok()) << verified.error().Message();
    EXPECT_EQ(*verified, c.verifies);
  }
}

}  // namespace
}  // namespace pelmora::platform
