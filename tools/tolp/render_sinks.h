// The outputs of `tolp render`: what takes the sampled frames and the sound track (a directory
// of PNG frames, one PNG, WAV, animated GIF and PNG, video), and the table of outputs by what
// OUT ends in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/pages.h"
#include "engine/graphics/palette.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/png_writer.h"
#include "tools/tolp/render.h"

namespace tolp::tool {

inline constexpr int kRenderWidth = graphics::kPageWidth;
inline constexpr int kRenderHeight = graphics::kShownHeight;

/// A frame's 16 colours as red, green, blue.
using Palette16 = std::array<Rgb, graphics::kPaletteSize>;

/// Receives the sampled frames in order and the sound track.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual bool wants_frames() const { return true; }
  virtual bool wants_audio() const { return true; }
  /// Frame `index`: 640 x 400 colour indices and their palette.
  virtual bool Frame(std::int64_t index, const std::uint8_t* indices, const Palette16& palette) = 0;
  /// The next samples of the sound track, in order; all of them add up to the render's length.
  virtual bool Audio(const std::int16_t*, std::size_t) { return true; }
  /// The render ends at `end_us` (the sound track has been given whole).
  virtual bool Finish(std::int64_t end_us) = 0;

  const std::string& error() const { return error_; }

 protected:
  bool Fail(const std::string& path, const std::string& why) {
    error_ = path + ": cannot write: " + why;
    return false;
  }
  /// Writes `bytes` to `path` through a temporary file.
  bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::string why;
    if (!WriteFileAtomically(path, bytes, &why)) return Fail(path, why);
    return true;
  }

 private:
  std::string error_;
};

/// The writer of the output `kind` for `options.out` (checked to be writable, or made ready
/// as a directory, before the run). Null with the reason in `why`.
std::unique_ptr<FrameSink> MakeFrameSink(OutputKind kind, const RenderOptions& options,
                                         std::string* why);

}  // namespace tolp::tool
