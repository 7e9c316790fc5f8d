// Shift-JIS (code page 932) text to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolp::tool {

/// The first byte of a code page 932 double-byte character (0x81-0x9F, 0xE0-0xFC).
constexpr bool IsShiftJisLeadByte(std::uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

/// A byte that may follow a lead byte as the second of its character (0x40-0xFC but 0x7F).
constexpr bool IsShiftJisTrailByte(std::uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

struct ShiftJisConversion {
  std::string utf8;
  /// Offsets (counted from the first byte given, plus `base_offset`) of the bytes that began a
  /// sequence that is not code page 932; each became one U+FFFD.
  std::vector<std::uint64_t> bad_offsets;
};

/// Converts code page 932 bytes to UTF-8. A byte that does not start a valid sequence (or starts
/// one cut off by the end) becomes U+FFFD and conversion goes on with the next byte.
ShiftJisConversion ShiftJisToUtf8(const std::uint8_t* data, std::size_t size,
                                  std::uint64_t base_offset = 0);

}  // namespace tolp::tool
