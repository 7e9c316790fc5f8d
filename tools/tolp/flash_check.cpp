// Photosensitivity: the blocks' luminance followed frame by frame, the picture's transitions
// counted in every second of a stepped run.
#include "tools/tolp/flash_check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/runtime/playback.h"
#include "engine/runtime/run_repeat.h"
#include "tools/tolp/run_deadline.h"

namespace tolp::tool {
namespace {

constexpr float kLuminanceStep = 0.1f;  // a change this large against the last extreme
constexpr float kDarkerBelow = 0.8f;    // the darker side of a flash is below this
constexpr int kMostTransitions = 6;     // more in one second: more than three flashes
constexpr std::int64_t kSecond = 1000000;
// How often the run is looked at for a repeat: every hundredth of its clock, so that the looks
// fall at the same place within a hundredth whatever the run's period.
constexpr std::int64_t kRepeatLookMicros = 10000;

float Linear(std::uint8_t c) {
  const double v = c / 255.0;
  return static_cast<float>(v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// Relative luminance of each palette entry (the display's order is blue, green, red).
std::array<float, graphics::kPaletteSize> Luminance(const graphics::DisplayPalette& palette) {
  std::array<float, graphics::kPaletteSize> l{};
  for (int i = 0; i < graphics::kPaletteSize; ++i) {
    const auto& e = palette[static_cast<std::size_t>(i)];
    l[static_cast<std::size_t>(i)] =
        0.2126f * Linear(e[2]) + 0.7152f * Linear(e[1]) + 0.0722f * Linear(e[0]);
  }
  return l;
}

}  // namespace

FlashDetector::FlashDetector()
    : indices_(new std::uint8_t[graphics::ShownFrame::kBytes]),
      counts_(static_cast<std::size_t>(kBlocks) * graphics::kPaletteSize),
      one_colour_(kBlocks, 0xFF),
      block_(static_cast<std::size_t>(kRows * kStep * kPhaseColumns)),
      extreme_(kSquares),
      direction_(kSquares),
      transitions_(kSquares) {
  changed_.reserve(kBlocks);
}

// The colour counts of one block, from its 8 rows of 8 indices: each count is a byte lane of
// two 64-bit sums (colours 0 to 7, then 8 to 15; a block's 64 pixels fit a byte), so a pixel
// is two additions and no count is read back between pixels.
void FlashDetector::CountBlock(int block) {
  static constexpr auto kLanes = [] {
    std::array<std::array<std::uint64_t, 2>, graphics::kPaletteSize> lanes{};
    for (int c = 0; c < graphics::kPaletteSize; ++c) {
      lanes[static_cast<std::size_t>(c)][static_cast<std::size_t>(c / 8)] = std::uint64_t{1}
                                                                            << (8 * (c % 8));
    }
    return lanes;
  }();
  const int bx = block % kColumns, by = block / kColumns;
  std::uint8_t* counts = counts_.data() + static_cast<std::size_t>(block) * graphics::kPaletteSize;
  // A block of one colour (most of most pictures) is told by its eight rows as 64-bit words.
  const std::uint8_t* top = indices_.get() +
                            static_cast<std::size_t>(by * kBlock) * graphics::kPageWidth +
                            static_cast<std::size_t>(bx * kBlock);
  std::uint64_t first = 0;
  std::memcpy(&first, top, sizeof first);
  bool one_colour = first == (first & 0xFF) * 0x0101010101010101ULL;
  for (int y = 1; y < kBlock && one_colour; ++y) {
    std::uint64_t row = 0;
    std::memcpy(&row, top + static_cast<std::size_t>(y) * graphics::kPageWidth, sizeof row);
    one_colour = row == first;
  }
  if (one_colour) {
    std::memset(counts, 0, graphics::kPaletteSize);
    counts[first & (graphics::kPaletteSize - 1)] = kBlock * kBlock;
    one_colour_[static_cast<std::size_t>(block)] =
        static_cast<std::uint8_t>(first & (graphics::kPaletteSize - 1));
    return;
  }
  one_colour_[static_cast<std::size_t>(block)] = 0xFF;
  std::uint64_t low = 0, high = 0;
  for (int y = 0; y < kBlock; ++y) {
    const std::uint8_t* row = indices_.get() +
                              static_cast<std::size_t>(by * kBlock + y) * graphics::kPageWidth +
                              static_cast<std::size_t>(bx * kBlock);
    for (int k = 0; k < kBlock; ++k) {
      const auto& lane = kLanes[row[k] & (graphics::kPaletteSize - 1)];
      low += lane[0];
      high += lane[1];
    }
  }
  for (int c = 0; c < 8; ++c) {
    counts[c] = static_cast<std::uint8_t>(low >> (8 * c));
    counts[c + 8] = static_cast<std::uint8_t>(high >> (8 * c));
  }
}

bool FlashDetector::AddFrame(std::int64_t t_us, const std::uint8_t* indices,
                             const graphics::DisplayPalette& palette) {
  // Only the blocks whose pixels changed are counted again: a band of blocks that is the same
  // is passed by one comparison, the blocks of one that is not by a comparison of their rows.
  changed_.clear();
  constexpr std::size_t kBandBytes = static_cast<std::size_t>(kBlock) * graphics::kPageWidth;
  for (int band = 0; band < kRows; ++band) {
    const std::size_t at = static_cast<std::size_t>(band) * kBandBytes;
    std::uint8_t* was_band = indices_.get() + at;
    const std::uint8_t* now_band = indices + at;
    if (!started_) {
      std::memcpy(was_band, now_band, kBandBytes);
      for (int bx = 0; bx < kColumns; ++bx) changed_.push_back(band * kColumns + bx);
      continue;
    }
    if (std::memcmp(was_band, now_band, kBandBytes) == 0) continue;
    // The band's rows as 64-bit words, one a block: a block changed when any of its words did.
    std::array<std::uint64_t, kColumns> differs{};
    for (int y = 0; y < kBlock; ++y) {
      const std::uint8_t* was = was_band + static_cast<std::size_t>(y) * graphics::kPageWidth;
      const std::uint8_t* now = now_band + static_cast<std::size_t>(y) * graphics::kPageWidth;
      for (int bx = 0; bx < kColumns; ++bx) {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, was + static_cast<std::size_t>(bx * kBlock), sizeof a);
        std::memcpy(&b, now + static_cast<std::size_t>(bx * kBlock), sizeof b);
        differs[static_cast<std::size_t>(bx)] |= a ^ b;
      }
    }
    std::memcpy(was_band, now_band, kBandBytes);
    for (int bx = 0; bx < kColumns; ++bx) {
      if (differs[static_cast<std::size_t>(bx)] != 0) changed_.push_back(band * kColumns + bx);
    }
  }
  for (const int block : changed_) CountBlock(block);
  const bool palette_changed = !started_ || palette != palette_;
  if (changed_.empty() && !palette_changed) return false;
  palette_ = palette;
  const auto luminance = Luminance(palette);
  // A block's luminance: its colours' counts times their luminance, added in colour order and
  // divided by its 64 pixels. The luminances are not negative, so the terms of absent colours
  // add nothing, and a block of one colour has exactly that colour's luminance (64 x l / 64).
  const auto block_luminance = [&](int b) {
    const std::uint8_t one = one_colour_[static_cast<std::size_t>(b)];
    if (one != 0xFF) return luminance[one];
    const std::uint8_t* count =
        counts_.data() + static_cast<std::size_t>(b) * graphics::kPaletteSize;
    float sum = 0;
    for (int c = 0; c < graphics::kPaletteSize; ++c) sum += count[c] * luminance[c];
    return sum / (kBlock * kBlock);
  };
  // Only the squares that hold a changed block are looked at again: a square whose luminance
  // is what it was last frame leaves its extreme and direction as they are.
  // Every block has changed with the palette (or the first frame), and every square holds blocks.
  std::array<bool, kSquares> square_changed{};
  if (palette_changed) {
    for (int b = 0; b < kBlocks; ++b) {
      block_[static_cast<std::size_t>(BlockAt(b % kColumns, b / kColumns))] = block_luminance(b);
    }
    square_changed.fill(true);
  } else {
    for (const int b : changed_) {
      const int x = b % kColumns, y = b / kColumns;
      block_[static_cast<std::size_t>(BlockAt(x, y))] = block_luminance(b);
      const int qx0 = std::max(0, (x - kSquare + kStep) / kStep);
      const int qy0 = std::max(0, (y - kSquare + kStep) / kStep);
      for (int qy = qy0; qy <= std::min(kSquareRows - 1, y / kStep); ++qy) {
        for (int qx = qx0; qx <= std::min(kSquareColumns - 1, x / kStep); ++qx) {
          square_changed[static_cast<std::size_t>(qy * kSquareColumns + qx)] = true;
        }
      }
    }
  }
  for (int qy = 0; qy < kSquareRows; ++qy) {
    const bool* row_changed = square_changed.data() + qy * kSquareColumns;
    if (std::none_of(row_changed, row_changed + kSquareColumns, [](bool c) { return c; })) {
      continue;
    }
    // The row's squares summed side by side (a lane each, the last lane unused), each its
    // blocks row by row from the left: the order of one square's additions, and so its float
    // sum, is that of a sum of it alone, and the sums do not wait on one another.
    // Four groups of four lanes, each a small array of its own that the compiler keeps in a
    // register across the hundred additions.
    std::array<float, 4> s0{}, s1{}, s2{}, s3{};
    for (int y = qy * kStep; y < qy * kStep + kSquare; ++y) {
      for (int x = 0; x < kSquare; ++x) {
        const float* blocks = block_.data() + BlockAt(x, y);
        for (std::size_t k = 0; k < 4; ++k) {
          s0[k] += blocks[k];
          s1[k] += blocks[4 + k];
          s2[k] += blocks[8 + k];
          s3[k] += blocks[12 + k];
        }
      }
    }
    std::array<float, kLanes> sums{};
    for (std::size_t k = 0; k < 4; ++k) {
      sums[k] = s0[k];
      sums[4 + k] = s1[k];
      sums[8 + k] = s2[k];
      sums[12 + k] = s3[k];
    }
    for (int qx = 0; qx < kSquareColumns; ++qx) {
      if (!row_changed[qx]) continue;
      const int q = qy * kSquareColumns + qx;
      const float l = sums[static_cast<std::size_t>(qx)] / (kSquare * kSquare);
      float& extreme = extreme_[static_cast<std::size_t>(q)];
      std::int8_t& direction = direction_[static_cast<std::size_t>(q)];
      if (!started_) {
        extreme = l;
        continue;
      }
      // The extreme follows the square further in the direction of its last transition.
      if ((direction > 0 && l > extreme) || (direction < 0 && l < extreme)) {
        extreme = l;
        continue;
      }
      const float change = l - extreme;
      if (std::fabs(change) >= kLuminanceStep && std::min(l, extreme) < kDarkerBelow) {
        const std::int8_t d = change > 0 ? 1 : -1;
        if (d != direction) {
          transitions_[static_cast<std::size_t>(q)].push_back(t_us);
          direction = d;
        }
        extreme = l;
      }
    }
  }
  started_ = true;
  return true;
}

std::vector<FlashStretch> FlashDetector::Stretches() const {
  std::vector<FlashStretch> found;
  for (const std::vector<std::int64_t>& t : transitions_) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      j = std::max(j, i);
      while (j + 1 < t.size() && t[j + 1] < t[i] + kSecond) ++j;
      const int count = static_cast<int>(j - i + 1);
      if (count > kMostTransitions) found.push_back({t[i], t[j], count / 2});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const FlashStretch& a, const FlashStretch& b) { return a.from_us < b.from_us; });
  std::vector<FlashStretch> stretches;
  for (const FlashStretch& s : found) {
    if (!stretches.empty() && s.from_us <= stretches.back().to_us) {
      stretches.back().to_us = std::max(stretches.back().to_us, s.to_us);
      stretches.back().most_per_second =
          std::max(stretches.back().most_per_second, s.most_per_second);
    } else {
      stretches.push_back(s);
    }
  }
  return stretches;
}

FlashScan ScanForFlashes(std::unique_ptr<WorkArea> prepared, const FrameVisitor& visit,
                         double max_real_seconds) {
  FlashScan scan;
  // The scan schedules no keys, so once the run comes back to a state it was in with the same
  // picture shown all the while, it shows that picture for ever: the scan ends there (unless a
  // visitor wants every frame).
  const WorkArea* run = prepared.get();
  RunRepeatWatch repeat;
  const bool looking = !visit;
  Playback playback(Playback::Settings{}, std::move(prepared));
  // The limit holds inside a statement too: the watchdog's stop request ends the one under way.
  const RunDeadline watchdog(playback, max_real_seconds);
  FlashDetector detector;
  // The picture is read where the run composes it; a visitor gets it copied into a frame.
  const std::uint8_t* shown = playback.display_image();
  graphics::DisplayPalette palette{};
  std::unique_ptr<graphics::ShownFrame> frame;
  if (visit) frame = std::make_unique<graphics::ShownFrame>();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(max_real_seconds);
  const auto frames = static_cast<std::int64_t>(kFlashScanSeconds * kFlashFramesPerSecond);
  bool repeats = false;
  for (std::int64_t n = 0; n <= frames; ++n) {
    const std::int64_t t = n * kSecond / kFlashFramesPerSecond;
    if (looking && n > 0) {
      // Looks for a repeat every hundredth between the frames (the run's state is compared at
      // the same place within a hundredth); where the playback stops between frames does not
      // change what it runs.
      const std::int64_t from = scan.until_us;
      for (std::int64_t u = (from / kRepeatLookMicros + 1) * kRepeatLookMicros; u <= t && !repeats;
           u += kRepeatLookMicros) {
        playback.AdvanceTo(u);
        if (playback.ended()) break;
        repeats = repeat.Look(*run, u);
      }
      if (repeats) {
        scan.repeats_from_us = repeat.since_us();
        break;
      }
    }
    playback.AdvanceTo(t);
    // Nobody listens to the scan: the sound mixed is dropped about once a second, so that a run
    // of ten minutes does not keep ten minutes of it.
    if ((n & 63) == 63) playback.TakeAudio();
    // Only a picture handed over since the last take can differ from the one looked at last.
    bool changed = false;
    if (playback.TakeFrameInPlace(palette)) {
      // A picture handed over (changed or not): the run is followed on from a new look.
      repeat.Forget();
      changed = detector.AddFrame(t, shown, palette);
      if (frame) {
        std::memcpy(frame->indices.data(), shown, graphics::ShownFrame::kBytes);
        frame->palette = palette;
      }
    }
    if (visit) visit(t, *frame, changed);
    scan.until_us = t;
    if (playback.ended()) {
      scan.halted = playback.halt_us() >= 0;
      scan.end_us = scan.halted ? playback.halt_us() : playback.ran_off_us();
      // Nothing changes after the end: the picture handed over last is the one looked at now.
      if (t >= scan.end_us) break;
    }
    if (watchdog.passed() || ((n & 63) == 63 && std::chrono::steady_clock::now() > deadline)) {
      scan.cut_short = true;
      break;
    }
  }
  scan.stretches = detector.Stretches();
  return scan;
}

std::string FlashWarning(const FlashStretch& s) {
  char text[200];
  std::snprintf(text, sizeof text,
                "the picture flashes more than three times a second from %.2f s to %.2f s (up "
                "to %d flashes in one second)",
                static_cast<double>(s.from_us) / kSecond, static_cast<double>(s.to_us) / kSecond,
                s.most_per_second);
  return text;
}

std::vector<std::string> FlashWarnings(std::unique_ptr<WorkArea> prepared,
                                       double max_real_seconds) {
  std::vector<std::string> warnings;
  const FlashScan scan = ScanForFlashes(std::move(prepared), {}, max_real_seconds);
  for (const FlashStretch& s : scan.stretches) warnings.push_back(FlashWarning(s));
  if (scan.cut_short) {
    char text[120];
    std::snprintf(text, sizeof text, "flashing was looked for only up to %.2f s (time limit)",
                  static_cast<double>(scan.until_us) / kSecond);
    warnings.push_back(text);
  }
  return warnings;
}

bool PrintFlashFindings(const std::string& file, std::unique_ptr<WorkArea> prepared) {
  const std::vector<std::string> warnings = FlashWarnings(std::move(prepared));
  for (const std::string& w : warnings) std::printf("%s: warning: %s\n", file.c_str(), w.c_str());
  return !warnings.empty();
}

}  // namespace tolp::tool
