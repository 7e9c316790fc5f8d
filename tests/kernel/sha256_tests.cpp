// SHA-256 against the published test vectors (one block, the padding in a second block, many
// blocks).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/kernel/sha256.h"

namespace tolp::kernel {
namespace {

// Hashes each message with the core's Sha256, turns the digest into lowercase hex and compares it
// with the expected text.
std::string Hex(const Sha256Digest& digest) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char byte[3];
  for (std::uint8_t b : digest) {
    std::snprintf(byte, sizeof(byte), "%02x", b);
    out += byte;
  }
  return out;
}

std::string Of(const std::string& text) {
  return Hex(Sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct Vector {
  std::string text;
  const char* digest;
};

TEST(Sha256, PublishedVectors) {
  // Padding takes at least nine bytes, a marker and the eight-byte length, so 56 bytes need 65 and
  // spill into a second block of 64. A million bytes fill 15'625 blocks exactly, leaving the
  // padding a block of its own.
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two blocks
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // A failure prints the message's length, since the text can be a million characters.
  for (const Vector& v : vectors) EXPECT_EQ(Of(v.text), v.digest) << v.text.size() << " bytes";
}

}  // namespace
}  // namespace tolp::kernel
