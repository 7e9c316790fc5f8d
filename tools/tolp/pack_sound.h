// Reading sound files for `tolp pack`: WAV (or anything libsndfile reads) to mono samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolp::tool {

/// Mono samples in -1 to 1 at `rate_hz`.
struct MonoSound {
  int rate_hz = 0;
  std::vector<double> samples;
};

enum class SoundResult { kOk, kUnreadable, kInvalid };

/// Reads a sound file with libsndfile and mixes its channels down to mono.
SoundResult ReadSoundFile(const std::string& path, MonoSound& out, std::string& error);

/// Resamples to `rate_hz` with a windowed-sinc filter (unchanged when the rates agree).
std::vector<double> Resample(const std::vector<double>& samples, int from_hz, int to_hz);

/// Signed 8-bit samples for a raw record: x 128, rounded, limited to -128..127.
std::vector<std::uint8_t> ToSigned8(const std::vector<double>& samples);

/// Targets in the ADPCM decoder's range: x 64, limited to -64..63.99.
std::vector<double> ToAdpcmRange(const std::vector<double>& samples);

}  // namespace tolp::tool
