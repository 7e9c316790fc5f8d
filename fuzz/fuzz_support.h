// What the fuzz targets, the seed corpus writer, the stress program and the reliability tests
// share: small fixed archives, a bounded run of a prepared presentation on the virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

/// The script of the presentation that session_fuzz restores state files into (its seeds are
/// state files of it): pictures, a key test and a sound.
inline constexpr std::string_view kSessionFuzzScript =
    "pa _1,15,0,0 tc pc 0. [ =@2,r600 box@2,0,@2+9,9,0,0,0,1 =@3,kS {>@3,0 pc 1,3 } t1c ] \\";

/// The largest script SmallPresentation can carry (the text length is a 16-bit field).
std::size_t MaxScriptBytes();

/// Fills the process-wide option table once with a few options (-x12, -f, -sfast), so that the
/// option query terms read real value text.
void InstallFuzzOptions();

/// The interpreter's state stays inside its bounds whatever the script does (the cursor, the
/// stacks, the variables with `check_variables`, the pages); a breach stops the process.
void CheckInterpreterState(const WorkArea& wa, bool check_variables);

struct BoundedRunResult {
  std::uint64_t steps = 0;      // interpreter passes made
  std::int64_t virtual_us = 0;  // virtual time that passed
};

/// Runs a presentation that PreparePresentation* has loaded on a stepped playback (its virtual
/// clock, its capture device, the process's options): up to `max_steps` interpreter steps, in
/// slices of 10 ms of script time up to `budget_us` (or until the script ends), with the
/// display side's part and the interpreter's bounds checked after every slice. The playback
/// then stops the run and releases the presentation, and its platform is restored.
BoundedRunResult RunBounded(std::unique_ptr<WorkArea> prepared, std::uint64_t max_steps,
                            std::int64_t budget_us);

/// Loads the file `data` (an exactly sized copy of it) straight into a new stepped playback's own
/// work area and, when it loads, runs it as RunBounded does: one work area for the input, not
/// one prepared beside the playback's. Returns whether it loaded.
bool LoadAndRunBounded(const std::uint8_t* data, std::size_t size, std::uint64_t max_steps,
                       std::int64_t budget_us, BoundedRunResult* result = nullptr);

/// Copies bytes into an exactly sized heap buffer (so that a read past the end is caught).
std::unique_ptr<std::uint8_t[]> CopyExact(const std::uint8_t* data, std::size_t size);

}  // namespace tolp::fuzzing
