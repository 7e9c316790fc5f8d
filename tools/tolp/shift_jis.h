// Shift-JIS (code page 932) text to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolp::tool {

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
