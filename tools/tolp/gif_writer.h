// Animated GIF of a presentation's frames: the 16-colour palette exactly, each frame's delay
// from the frame times, only the rectangle that changed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tolp::tool {

class GifWriter {
 public:
  using Rgb = std::array<std::uint8_t, 3>;
  using Palette = std::array<Rgb, 16>;

  /// Frames of width x height colour indices (0-15), each pixel shown scale x scale.
  GifWriter(int width, int height, int scale);

  /// The picture shown from script time `t_us` on (times increase). A picture the same as the
  /// one before only lengthens it.
  void AddFrame(const std::uint8_t* indices, const Palette& palette, std::int64_t t_us);

  /// The file's bytes made since the last call (a frame is made once the next one differs), so
  /// that they can be written as the animation goes and memory stays bounded.
  std::vector<std::uint8_t> TakeBytes();

  /// Ends the animation at `end_us` and gives the rest of the file's bytes.
  std::vector<std::uint8_t> Finish(std::int64_t end_us);

 private:
  void WritePending(std::int64_t until_us);
  void WriteImage(int x, int y, int w, int h, const std::vector<std::uint8_t>& pixels,
                  const Palette* local, int delay_cs);

  int width_, height_, scale_;
  std::vector<std::uint8_t> out_;
  bool started_ = false;
  Palette global_{};
  std::vector<std::uint8_t> written_;  // the picture as the viewer shows it now
  Palette written_palette_{};
  bool has_pending_ = false;
  std::vector<std::uint8_t> pending_;
  Palette pending_palette_{};
  std::int64_t pending_us_ = 0;
  std::int64_t written_cs_ = 0;  // where the next frame's delay starts, in centiseconds
};

}  // namespace tolp::tool
