// The sound table of a work area: 8-bit sounds by number.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/sound/adpcm.h"

namespace tolp::sound {

inline constexpr int kMaxSounds = 256;
inline constexpr int kDefaultSampleRateHz = 15600;

/// One sound: signed 8-bit samples (two's complement bytes), decoded into a buffer of its own
/// (an ADPCM record) or read in place from the loaded file (a raw record, whose bytes are its
/// samples: the file stays loaded as long as its sounds).
struct SoundEntry {
  std::uint32_t length = 0;               // samples
  std::unique_ptr<std::uint8_t[]> data;   // decoded samples; null when none
  const std::uint8_t* in_file = nullptr;  // the samples in the loaded file, when not decoded
};

/// The samples of a sound (its decoded buffer, else its bytes in the file); null when none.
inline const std::uint8_t* SoundSamples(const SoundEntry& entry) {
  return entry.data ? entry.data.get() : entry.in_file;
}

struct SoundTable {
  std::array<SoundEntry, kMaxSounds> sounds;
  std::int32_t last_sound = -1;  // number of the last sound loaded; -1 when none
  /// False for a load that only describes the file (a tool's info or check): the records are
  /// walked and every length set as usual, but no samples are decoded or kept.
  bool keep_samples = true;
  /// The ADPCM decoder's state, carried from record to record and archive to archive within a
  /// load (the loader resets it at the start of every load).
  AdpcmState adpcm;
};

/// Releases the samples of sounds 0 to last_sound (idempotent); last_sound and lengths stay.
void ReleaseSounds(SoundTable& table);

}  // namespace tolp::sound
