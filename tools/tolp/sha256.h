// SHA-256 of a byte string: the batch report's checksums, and the tests that pin outputs.
// The digest is nettle's (a maintained library; Debian's nettle-dev).
//
// The core keeps a SHA-256 of its own (engine/kernel/sha256.h, a presentation's file digest):
// it depends on the standard library only and is built with emscripten, where nettle is not to
// be had, so the two stay apart; a test holds them to the same digests.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tolp::tool {

/// Incremental SHA-256 (FIPS 180-4); Hex() gives the digest as 64 lower-case hex digits and
/// starts the hash afresh.
class Sha256 {
 public:
  Sha256() { sha256_init(&context_); }

  void Update(const void* data, std::size_t size) {
    sha256_update(&context_, size, static_cast<const std::uint8_t*>(data));
  }
  void Update(std::string_view s) { Update(s.data(), s.size()); }

  std::string Hex() {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context_, SHA256_DIGEST_SIZE, digest);  // also resets the context
    std::string hex(2 * SHA256_DIGEST_SIZE, '0');
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < SHA256_DIGEST_SIZE; ++i) {
      hex[2 * i] = kDigits[digest[i] >> 4];
      hex[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    return hex;
  }

 private:
  sha256_ctx context_{};
};

inline std::string Sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Hex();
}

}  // namespace tolp::tool
