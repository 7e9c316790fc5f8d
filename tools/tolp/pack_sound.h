// Reading sound files for `tolp pack`: WAV (or anything libsndfile reads) to mono samples at the
// record's rate, streamed block by block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolp::tool {

enum class SoundResult { kOk, kUnreadable, kInvalid };

/// Reads a sound file with libsndfile, mixes its channels down to mono, resamples to `rate_hz`
/// and hands every resulting sample (in -1 to 1) to `sink`, in order. The file is read in blocks
/// and only the resampler's window is kept, so memory does not grow with the file's length.
/// On failure `error` says why: kUnreadable when the file cannot be opened, kInvalid when
/// libsndfile does not read it. `on_length`, when given, first learns how many samples the file's
/// header promises, so that the caller can make room for them at once.
SoundResult StreamSoundFile(const std::string& path, int rate_hz,
                            const std::function<void(double)>& sink, std::string& error,
                            const std::function<void(std::uint64_t)>& on_length = {});

/// Windowed-sinc resampling (Blackman window) fed one sample at a time; the outputs come out as
/// soon as their window is complete, and Finish() gives the rest. The result is the same as
/// Resample() on the whole sound.
class StreamResampler {
 public:
  StreamResampler(int from_hz, int to_hz, std::function<void(double)> sink);
  void Push(double sample);
  void Finish();

 private:
  double Output(std::uint64_t i) const;

  std::function<void(double)> sink_;
  bool same_rate_;
  double ratio_ = 1;
  double cutoff_ = 1;
  int half_ = 16;
  std::vector<double> window_;  // input samples from index base_ on
  std::uint64_t base_ = 0;      // input index of window_[0]
  std::uint64_t received_ = 0;  // input samples so far
  std::uint64_t next_out_ = 0;  // index of the next output sample
};

/// Resamples a whole sound to `to_hz` (unchanged when the rates agree).
std::vector<double> Resample(const std::vector<double>& samples, int from_hz, int to_hz);

/// A signed 8-bit sample of a raw record: x 128, rounded, limited to -128..127.
std::uint8_t ToSigned8(double sample);

/// A target in the ADPCM decoder's range: x 64, limited to -64..63.99.
double ToAdpcmTarget(double sample);

}  // namespace tolp::tool
