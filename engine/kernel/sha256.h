// SHA-256 (FIPS 180-4), for naming a presentation file by its contents.
//
// The core has its own, though the tool hashes with nettle (tools/tolp/sha256.h): the core
// depends on the standard library only and is built with emscripten for the web player, where
// nettle is not to be had; the tool's checksums stay with a maintained library. Both are held to
// the standard test vectors and to each other (tests/kernel/sha256_tests.cpp,
// tests/tools/sha256_tests.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolp::kernel {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// The SHA-256 digest of `size` bytes at `data`.
Sha256Digest Sha256(const std::uint8_t* data, std::size_t size);

}  // namespace tolp::kernel
