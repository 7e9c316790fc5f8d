// `tolp thumbnail`: a small picture of a presentation, for file managers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/graphics/palette.h"

namespace tolp::tool {

/// How far into a presentation the thumbnail looks for a picture (seconds of virtual time) and
/// how long it may take (seconds of real time).
inline constexpr double kThumbnailSearchSeconds = 10;
inline constexpr double kThumbnailMaxRealSeconds = 5;
/// The largest file a thumbnail is made of. The loader reads a file whole before anything runs,
/// so a larger one is refused from its size, before it is read.
inline constexpr std::uint64_t kThumbnailMaxFileBytes = std::uint64_t{64} << 20;

/// How often the thumbnail looks at the picture while it searches.
inline constexpr std::int64_t kThumbnailLookMicros = 50000;

/// Chooses the most representative picture among frames looked at in equal steps of time: of
/// the pictures with at least half the detail (the spread of brightness over a 32 x 20 grid)
/// of the most detailed one, the one nearest to all of them, each counted for as long as it
/// shows. A fade (nearly black frames) or a flash between scenes is never chosen over the
/// scene itself; a presentation that shows one picture for most of the time gets that one.
class ThumbnailPicker {
 public:
  /// The frame looked at, at `t_us`; `changed` false when it is the frame of the last call.
  void AddFrame(std::int64_t t_us, const graphics::ShownFrame& frame, bool changed);
  /// The time of the chosen frame (the earliest on a tie); -1 when no frame was added. When
  /// every frame is one colour, the last one.
  std::int64_t Pick() const;

 private:
  struct Picture {
    std::vector<std::uint8_t> cells;  // mean red, green, blue of each grid cell
    double detail = 0;
    std::int64_t first_us = 0;
    int looks = 0;
  };
  std::vector<Picture> pictures_;  // distinct pictures in the order first seen
  std::size_t last_ = 0;           // the picture of the last call
  std::int64_t last_us_ = -1;
};

/// The frame scaled to fit `size` x `size` (each pixel the mean of the frame pixels it covers),
/// as an RGB PNG. False when it cannot be encoded.
bool EncodeThumbnail(const graphics::ShownFrame& frame, int size, std::vector<std::uint8_t>& png);

/// Writes to `out` the most representative frame (ThumbnailPicker) of the first 10 s of the
/// presentation's virtual time, scaled to fit `size` x `size`, as an RGB PNG. Prints what is
/// wrong on standard error and returns the exit code. The 5 s hold from the start, the load
/// included, and inside a statement: when they pass, the run's stop request ends the statement
/// under way.
int RunThumbnail(const std::string& file, const std::string& out, int size);

}  // namespace tolp::tool
