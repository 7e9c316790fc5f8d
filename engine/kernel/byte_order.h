// Little-endian numbers read from a byte buffer: the one byte-order reader of the file formats.
#pragma once

#include <cstdint>

namespace tolp::kernel {

/// The unsigned 16-bit little-endian number at `p` (two bytes).
constexpr std::uint32_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

/// The unsigned 32-bit little-endian number at `p` (four bytes).
constexpr std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace tolp::kernel
