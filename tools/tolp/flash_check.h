// Photosensitivity: stretches of a presentation whose picture flashes more than three times in
// any one second (the general flash threshold), found from the shown frames' relative luminance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/runtime/work_area.h"

namespace tolp::tool {

/// A stretch in which every second holds more than three flashes, from the first to the last
/// luminance change of the flashes (script time), with the most flashes seen in one second.
struct FlashStretch {
  std::int64_t from_us = 0;
  std::int64_t to_us = 0;
  int most_per_second = 0;
};

/// Follows the shown picture frame by frame. The mean relative luminance is followed in squares
/// of 80 x 80 pixels, a quarter of a 10 degree field of view (the picture filling a 1024 x 768
/// screen: 7,104 of its pixels, to which 6,400 is near), placed every 40 pixels so that any
/// such area is mostly inside one. A square's transition is a change of its luminance by at
/// least 0.1 against its last extreme, the darker side below 0.8, opposite to its transition
/// before; two transitions of one square are a flash. Averaging over the square keeps moving
/// pictures (a roll, a sprite) from counting: only an area flashing as a whole does.
class FlashDetector {
 public:
  FlashDetector();
  /// The picture shown from `t_us` on (times increase): the ShownFrame::kBytes colour indices
  /// at `indices` (read where they are, nothing kept but what changed) shown through `palette`.
  /// True when it differs from the picture before (the first always does).
  bool AddFrame(std::int64_t t_us, const std::uint8_t* indices,
                const graphics::DisplayPalette& palette);
  bool AddFrame(std::int64_t t_us, const graphics::ShownFrame& frame) {
    return AddFrame(t_us, frame.indices.data(), frame.palette);
  }
  /// The stretches in which a square makes more than six transitions in some second, those of
  /// all squares joined where they overlap, in time order.
  std::vector<FlashStretch> Stretches() const;

 private:
  static constexpr int kBlock = 8;
  static constexpr int kColumns = graphics::kPageWidth / kBlock;
  static constexpr int kRows = graphics::kShownHeight / kBlock;
  static constexpr int kBlocks = kColumns * kRows;
  static constexpr int kSquare = 10;  // blocks a side: 80 pixels
  static constexpr int kStep = 5;     // blocks between squares: 40 pixels
  static constexpr int kSquareColumns = (kColumns - kSquare) / kStep + 1;
  static constexpr int kSquareRows = (kRows - kSquare) / kStep + 1;
  static constexpr int kSquares = kSquareColumns * kSquareRows;
  // The blocks' luminances are kept by row, and in a row by column modulo kStep: square qx's
  // block at x (0 to kSquare - 1) is entry qx + x / kStep of phase x % kStep, so that one
  // offset of all the squares of a row is one run of kLanes entries.
  static constexpr int kLanes = 16;  // the squares of a row, and room for one more
  static constexpr int kPhaseColumns = kLanes + (kSquare - 1) / kStep + 3;  // 20: 4-aligned
  static_assert(kLanes >= kSquareColumns && kPhaseColumns * kStep >= kColumns);
  static constexpr int BlockAt(int x, int y) {
    return (y * kStep + x % kStep) * kPhaseColumns + x / kStep;
  }

  void CountBlock(int block);  // the colour counts of a block, from indices_

  bool started_ = false;
  std::unique_ptr<std::uint8_t[]> indices_;  // of the last frame (the first fills it whole)
  graphics::DisplayPalette palette_{};       // of the last frame
  std::vector<std::uint8_t> counts_;         // per block, the pixels of each colour
  std::vector<std::uint8_t> one_colour_;     // per block, its colour when it has one, else 0xFF
  std::vector<float> block_;            // per block (at BlockAt), its mean luminance; the rest 0
  std::vector<float> extreme_;          // per square, the luminance of its last extreme
  std::vector<std::int8_t> direction_;  // per square, its last transition (+1, -1, 0)
  std::vector<int> changed_;            // the blocks the frame being added changed
  std::vector<std::vector<std::int64_t>> transitions_;  // per square, their times
};

/// What a run of a presentation found: its flashing stretches, how far it was followed, and
/// where the script ended (-1 when it did not within the run).
struct FlashScan {
  std::vector<FlashStretch> stretches;
  std::int64_t until_us = 0;
  std::int64_t end_us = -1;  // the halt, or where the script ran off its file
  bool halted = false;
  bool cut_short = false;  // the real-time limit ended the run first
  /// Where the run was found to repeat, the picture standing, from (-1 when it was not): the
  /// scan ended there, since nothing it looks at changes after it.
  std::int64_t repeats_from_us = -1;
};

/// How far a run is followed (seconds of script time), how often the picture is looked at, and
/// how long the run may take (seconds of real time).
inline constexpr double kFlashScanSeconds = 600;
inline constexpr int kFlashFramesPerSecond = 60;
inline constexpr double kFlashScanMaxRealSeconds = 60;
/// The real time `info --json`'s look for flashes may take: a description must stay quick (a
/// run cut short says how far it looked, in a warning); `check` takes the full minute.
inline constexpr double kFlashInfoMaxRealSeconds = 2;

/// Called with every frame the scan looks at: its time, the frame, and whether it differs from
/// the frame before.
using FrameVisitor =
    std::function<void(std::int64_t t_us, const graphics::ShownFrame& frame, bool changed)>;

/// Runs a prepared presentation on the virtual clock up to 600 s, its end or the real-time
/// limit, looking at its picture 60 times a second. A run that comes back to an earlier state
/// (RunRepeatWatch) while its picture stands, a key wait say, is followed no further: it would
/// show that picture to the 600 s. With a visitor, every frame is looked at.
FlashScan ScanForFlashes(std::unique_ptr<WorkArea> prepared, const FrameVisitor& visit = {},
                         double max_real_seconds = kFlashScanMaxRealSeconds);

/// The warning of a stretch, as `check` and `info` print it.
std::string FlashWarning(const FlashStretch& stretch);

/// The warning of each flashing stretch of a prepared presentation (which the scan runs), and
/// one when the run was cut short before its end or 600 s: `info --json`'s warnings.
std::vector<std::string> FlashWarnings(std::unique_ptr<WorkArea> prepared,
                                       double max_real_seconds = kFlashScanMaxRealSeconds);

/// Prints each flashing stretch of a prepared presentation as "FILE: warning: TEXT" on standard
/// output, as `check` reports; true when there was one.
bool PrintFlashFindings(const std::string& file, std::unique_ptr<WorkArea> prepared);

}  // namespace tolp::tool
