// Animated PNG of a presentation's frames: true colour, each frame's delay from the frame
// times, only the rectangle that changed; written to its file as the frames come.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolp::tool {

class ApngWriter {
 public:
  using Rgb = std::array<std::uint8_t, 3>;
  using Palette = std::array<Rgb, 16>;

  /// Frames of width x height colour indices (0-15), each pixel shown scale x scale, into `file`
  /// (open for writing and seeking; the writer does not close it).
  ApngWriter(std::FILE* file, int width, int height, int scale);

  /// The picture shown from `t_us` on (times increase); a picture the same as the one before
  /// only lengthens it. False when the file cannot be written.
  bool AddFrame(const std::uint8_t* indices, const Palette& palette, std::int64_t t_us);

  /// Ends the animation at `end_us`: the last frame, the end of the file, and the frame count
  /// written into its header. False when the file cannot be written.
  bool Finish(std::int64_t end_us);

 private:
  bool WritePending(std::int64_t until_us);
  bool Chunk(const char* type, const std::vector<std::uint8_t>& data);

  std::FILE* file_;
  int width_, height_, scale_;
  bool started_ = false;
  bool ok_ = true;
  std::uint32_t sequence_ = 0;
  std::uint32_t frames_ = 0;
  long actl_offset_ = 0;
  std::vector<std::uint8_t> shown_;  // RGB of the picture the viewer shows now (scaled size)
  bool has_pending_ = false;
  std::vector<std::uint8_t> pending_;  // RGB (scaled size)
  std::int64_t pending_us_ = 0;
  std::int64_t written_ms_ = 0;
};

}  // namespace tolp::tool
