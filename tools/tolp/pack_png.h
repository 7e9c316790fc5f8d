// Reading PNG files of every colour type for `tolp pack`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolp::tool {

using PngColour = std::array<std::uint8_t, 3>;  // red, green, blue

struct PngPicture {
  int width = 0;
  int height = 0;
  bool indexed = false;               // colour type 3: the indices and PLTE below are filled
  std::vector<std::uint8_t> indices;  // indexed: width x height palette indices
  std::vector<PngColour> palette;     // indexed: the PLTE entries
  std::vector<std::uint8_t> alpha;    // indexed: tRNS alpha per index, 256 entries (255 beyond)
  std::vector<std::uint8_t> rgba;     // other kinds: width x height x (red, green, blue, alpha)

  /// The colour and alpha of pixel `i` (row by row). For an indexed picture an index beyond its
  /// PLTE has no colour: `has_colour` is then false.
  PngColour Colour(std::size_t i, std::uint8_t& alpha_out, bool& has_colour) const;
};

enum class PngResult { kOk, kUnreadable, kInvalid };

/// Reads a PNG of any colour type and bit depth: indexed pictures as their indices, PLTE and
/// tRNS; grey, grey with alpha, RGB and RGBA ones (and their tRNS colour) as 8-bit RGBA. On
/// failure `error` says why: kUnreadable when the file cannot be opened, kInvalid when it is no
/// PNG or is damaged.
PngResult ReadPngPicture(const std::string& path, PngPicture& out, std::string& error);

}  // namespace tolp::tool
