// Reading indexed-colour PNG files for `tolp pack`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolp::tool {

struct IndexedPng {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;                 // width x height palette indices
  std::vector<std::array<std::uint8_t, 3>> palette;  // the PLTE entries, red, green, blue
  std::vector<std::uint8_t> alpha;                   // tRNS alpha per palette index (255 beyond)
};

enum class PngResult { kOk, kUnreadable, kInvalid };

/// Reads an indexed-colour PNG (colour type 3, any bit depth). On failure `error` says why:
/// kUnreadable when the file cannot be opened, kInvalid when it is no indexed-colour PNG.
PngResult ReadIndexedPng(const std::string& path, IndexedPng& out, std::string& error);

}  // namespace tolp::tool
