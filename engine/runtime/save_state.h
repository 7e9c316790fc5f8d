// Saved states of a run: the bytes a stepped playback saves and restores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/runtime/key_schedule.h"
#include "engine/runtime/work_area.h"

namespace tolp {

/// The format of a saved state. A state written by another version is refused.
///
///   offset  size  field
///   0       8     "TOLPSTAT"
///   8       4     format version (little-endian; kSaveStateVersion)
///   12      32    SHA-256 of the presentation file the run plays
///   44      8     length of the run's fields once inflated
///   52      -     the run's fields as one zlib stream
///
/// The fields (little-endian, in the order save_state.cpp writes them) are the run's whole
/// state: the interpreter (cursor, loop and call stacks, variables, timer, pacing, the wait in
/// progress, the random seed), the time scale, the pages and the display image with the
/// composition buffer, the palette and the fade, the channels with their positions and the rate,
/// the ADPCM decoder's state, the keys held and typed and the keys scheduled, and the playback's
/// clock, sound timeline and ends. Nothing the file gives (images, sounds, stored palettes, the
/// labels) is copied: a state is restored into a playback that has loaded the same file. Large
/// buffers are written as runs of equal 8-byte words and literal words before the stream.
inline constexpr std::uint32_t kSaveStateVersion = 1;

/// What a stepped playback keeps beside its work area.
struct PlaybackFields {
  std::int64_t clock_us = 0;  // the virtual clock
  std::int64_t origin_us = 0;
  bool settled = false;
  bool wait_pending = false;
  Wait pending;
  std::int64_t halt_us = -1;
  std::int64_t ran_off_us = -1;
  bool frame_taken = false;
  std::int64_t paused_total_us = 0;
  std::int64_t last_target_us = 0;
  bool paused = false;
  std::int64_t timeline_origin_us = 0;  // the captured sound's sample 0 on the clock
  std::int64_t samples_pulled = 0;
  std::vector<KeyEvent> keys;
  std::vector<KeySchedule::State> key_states;
  std::uint64_t key_batch = 0;
};

/// The SHA-256 of the loaded file, worked out once per load (kept in the work area).
const kernel::Sha256Digest& FileDigest(const WorkArea& wa);

/// The bytes of the run in `wa` (which holds a loaded presentation) with `fields`.
std::vector<std::uint8_t> WriteSaveState(const WorkArea& wa, const PlaybackFields& fields);

/// A state read and checked, not applied yet.
struct SavedRun;
struct SavedRunDeleter {
  void operator()(SavedRun* run) const;
};
using SavedRunPtr = std::unique_ptr<SavedRun, SavedRunDeleter>;

/// Reads `state` for the presentation loaded in `wa`: null, with the reason in `error`, when it
/// is not a saved state, was written by another format version or for another file, or is
/// damaged (cut, changed, or holding values the run cannot have). `wa` is not changed.
SavedRunPtr ReadSaveState(std::span<const std::uint8_t> state, const WorkArea& wa,
                          std::string* error);

/// Puts a state that ReadSaveState accepted for `wa` into it, and gives the playback's fields.
void ApplySaveState(const SavedRun& run, WorkArea& wa, PlaybackFields& fields);

}  // namespace tolp
