// SHA-256 (FIPS 180-4), for naming a presentation file by its contents.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolp::kernel {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// The SHA-256 digest of `size` bytes at `data`.
Sha256Digest Sha256(const std::uint8_t* data, std::size_t size);

}  // namespace tolp::kernel
