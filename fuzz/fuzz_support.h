// What the fuzz targets, the seed corpus writer, the stress program and the reliability tests
// share: small fixed archives, a bounded run of a prepared presentation on the virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/runtime/work_area.h"

namespace tolp::fuzzing {

using Bytes = std::vector<std::uint8_t>;

/// A graphics archive ("AK5"): two palettes and three images (16- and 32-byte names, one with
/// interlaced double groups), enough for every graphics and palette statement to find data.
Bytes SmallGraphicsArchive();

/// A sound archive ("PKN"): a raw sound, an ADPCM sound and a short raw sound, then an end record.
Bytes SmallSoundArchive();

/// A whole presentation file: the default header, `script`, then both small archives.
Bytes SmallPresentation(std::string_view script);

/// The largest script SmallPresentation can carry (the text length is a 16-bit field).
std::size_t MaxScriptBytes();

/// A clock that forwards to a virtual clock and requests a stop once the virtual time has gone
/// past a budget, so that a script that waits for ever (a long timed wait, a wait on a looping
/// channel) still ends: every wait of the engine sleeps on the clock and ends on a stop request.
class BudgetClock final : public kernel::Clock {
 public:
  BudgetClock(kernel::VirtualClock& clock, std::stop_source stop, std::int64_t budget_us);
  std::int64_t NowMicros() override;
  bool Sleep(std::uint32_t delay_ms, std::stop_token stop = {}) override;

 private:
  kernel::VirtualClock& clock_;
  std::stop_source stop_;
  std::int64_t deadline_us_;
};

/// Fills the process-wide option table once with a few options (-x12, -f, -sfast), so that the
/// option query terms read real value text.
void InstallFuzzOptions();

struct BoundedRunResult {
  std::uint64_t steps = 0;      // interpreter passes made
  std::int64_t virtual_us = 0;  // virtual time that passed
};

/// Runs a presentation that PreparePresentation* has loaded: installs a virtual clock and a
/// capture audio device, opens sound, makes up to `max_steps` passes of the interpreter loop on
/// the calling thread (stopping early once `budget_us` of virtual time has passed), plays the
/// display side's part after every hand-over, then closes sound and releases the presentation
/// with StopRun. The process-wide clock and audio device are restored afterwards.
BoundedRunResult RunBounded(WorkArea& wa, std::uint64_t max_steps, std::int64_t budget_us);

/// Copies bytes into an exactly sized heap buffer (so that a read past the end is caught).
std::unique_ptr<std::uint8_t[]> CopyExact(const std::uint8_t* data, std::size_t size);

}  // namespace tolp::fuzzing
