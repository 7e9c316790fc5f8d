// SHA-256 against the standard test vectors (FIPS 180-4's examples and the NIST ones), whole
// and fed in pieces of every size the hash's 64-byte blocks can split them into.
#include <gtest/gtest.h>

#include <string>

#include "engine/kernel/sha256.h"
#include "tools/tolp/sha256.h"

namespace tolp::tool {
namespace {

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

const Vector kVectors[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"FourHundredFortyEightBits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"EightHundredNinetySixBits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"OneMillionAs", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, WholeAndInPieces) {
  const Vector& v = GetParam();
  EXPECT_EQ(Sha256Hex(v.message), v.digest);
  for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 1000u}) {
    Sha256 h;
    for (std::size_t at = 0; at < v.message.size(); at += piece) {
      h.Update(std::string_view(v.message).substr(at, piece));
    }
    EXPECT_EQ(h.Hex(), v.digest) << piece;
    // Hex() starts afresh: the same hash gives the empty message's digest next.
    EXPECT_EQ(h.Hex(), kVectors[0].digest) << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Standard, Sha256Vectors, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

// The core's own digest (a presentation's file digest, through the C face) and the tool's
// (checksums of batch reports, manifests and sites) name the same files: they must agree, on
// every length around the padding's block boundaries.
TEST(Sha256, TheCoresDigestIsTheTools) {
  std::string message;
  for (std::size_t length = 0; length <= 300; ++length) {
    const kernel::Sha256Digest digest =
        kernel::Sha256(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    std::string hex;
    for (const std::uint8_t b : digest) {
      static constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[b >> 4];
      hex += kDigits[b & 0xF];
    }
    ASSERT_EQ(hex, Sha256Hex(message)) << "length " << length;
    message += static_cast<char>((length * 131 + 7) & 0xFF);
  }
}

}  // namespace
}  // namespace tolp::tool
