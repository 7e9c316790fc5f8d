// The image encoder: 16-colour pixels to the four-plane code stream of a graphics archive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tolp::tool {

/// The decoder's four plane latches (latch i holds colour bit i of the 8 pixels of a group, the
/// leftmost pixel in the most significant bit). They carry over from image to image and from
/// archive to archive of one file, so the encoder of each image starts from what the previous
/// image left and hands on what this one leaves.
using PlaneLatches = std::array<std::uint8_t, 4>;

/// Pixels of one image, row by row: colour indices 0 to 15, or kEncoderTransparent for a pixel of
/// a transparent 8-pixel group (a group is either wholly transparent or wholly painted).
inline constexpr std::uint8_t kEncoderTransparent = 255;

struct ImageToEncode {
  int width = 0;                         // pixels, a multiple of 8
  int height = 0;                        // rows
  int column = 0;                        // leftmost 8-pixel column on the 640 x 480 canvas
  int row = 0;                           // top row on the canvas
  const std::uint8_t* pixels = nullptr;  // width x height
};

/// What the code stream uses, for the size report and the tests.
struct EncodeStats {
  int skips = 0;
  int runs = 0;
  int loads = 0;         // codes that load latches and paint (0x?3, 0x?7, 0x?B)
  int double_steps = 0;  // 0x2F codes
  int interlace_toggles = 0;
};

/// Encodes one image into `out` (cleared first), ending with the end code 0x0F. `latches` holds
/// the decoder's latches before the image and is updated to their values after it. Returns
/// false, with a reason in `error`, when the image does not fit the canvas, a group is only
/// partly transparent, or its transparent groups cannot be reproduced (see docs/pack-format.md).
bool EncodeImage(const ImageToEncode& image, PlaneLatches& latches, std::vector<std::uint8_t>& out,
                 std::string* error, EncodeStats* stats = nullptr);

}  // namespace tolp::tool
