// Indexed PNG files through libpng: the extracted images, the rendered frames and the player's
// screenshots (one writer, so that a frame is the same bytes from each).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolp::tool {

using Rgb = std::array<std::uint8_t, 3>;

/// How to write an indexed picture. `bit_depth` 8 stores one index per byte; 4 packs two
/// (every index must then be below 16). `alpha` (may be empty) becomes the tRNS chunk: one
/// opacity per palette entry from entry 0 on.
struct IndexedPngFormat {
  int bit_depth = 8;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> alpha;
  int compression_level = 6;  // zlib 0-9
};

/// The format of a shown frame's picture: 4-bit indices into its 16 colours (red, green, blue),
/// zlib level 1.
IndexedPngFormat ShownFramePngFormat(const std::array<Rgb, 16>& palette);

/// Encodes `height` rows of `width` indices (`stride` bytes apart) into `out`. Each source row
/// is written `scale` times, each pixel repeated `scale` times (nearest neighbour), giving a
/// picture of width x scale by height x scale. Returns false with `error` filled on failure.
bool EncodeIndexedPng(const std::uint8_t* indices, int width, int height, int stride, int scale,
                      const IndexedPngFormat& format, std::vector<std::uint8_t>& out,
                      std::string* error);

}  // namespace tolp::tool
