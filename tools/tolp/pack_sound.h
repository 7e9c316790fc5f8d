// Reading sound files for `tolp pack`: WAV (or anything libsndfile reads) to mono samples at the
// record's rate, streamed block by block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolp::tool {

enum class SoundResult { kOk, kUnreadable, kInvalid, kTooLong };

/// No limit on the samples StreamSoundFile gives.
inline constexpr std::uint64_t kNoSampleLimit = ~std::uint64_t{0};

/// Reads a sound file with libsndfile, mixes its channels down to mono, resamples to `rate_hz`
/// and hands every resulting sample (in -1 to 1) to `sink`, in order. The file is read in blocks
/// and only the resampler's window is kept, so memory does not grow with the file's length.
/// On failure `error` says why: kUnreadable when the file cannot be opened, kInvalid when
/// libsndfile does not read it, kTooLong when it gives more than `max_samples` at `rate_hz`
/// (refused before anything is resampled when the header says so, else as soon as the count
/// passes it). `on_length`, when given, first learns how many samples the file's header
/// promises, so that the caller can make room for them at once.
SoundResult StreamSoundFile(const std::string& path, int rate_hz,
                            const std::function<void(double)>& sink, std::string& error,
                            const std::function<void(std::uint64_t)>& on_length = {},
                            std::uint64_t max_samples = kNoSampleLimit);

/// How many samples `frames` samples at `from_hz` give at `to_hz` (to the nearest one).
std::uint64_t ResampledLength(std::uint64_t frames, int from_hz, int to_hz);

/// Windowed-sinc resampling (Blackman window) fed one sample at a time; the outputs come out as
/// soon as their window is complete, and Finish() gives the rest. The result is the same as
/// Resample() on the whole sound.
///
/// Output i lies at input position i x from / to, whose fraction is one of to / gcd(from, to)
/// phases; each phase's tap weights are worked out once (a table) when the table stays small,
/// else for each output. Either way the sines and cosines of a phase's taps come from two
/// rotations started by one sin/cos pair each, so an output costs its taps' multiply-adds.
class StreamResampler {
 public:
  StreamResampler(int from_hz, int to_hz, std::function<void(double)> sink);
  void Push(double sample);
  void Finish();

  /// Whether the phases' weights are kept in a table (else worked out for each output).
  bool tabled() const { return !table_.empty(); }

  /// At most this many weights (taps x phases) are kept in the table.
  static constexpr std::size_t kTableWeights = std::size_t{1} << 22;

 private:
  double Output(std::uint64_t i);
  // The weights of the taps of phase `phase` (of to_); returns their sum.
  double Weights(std::uint64_t phase, double* w) const;
  // The first input index output i reads, and its phase.
  long long FirstTap(std::uint64_t i, std::uint64_t* phase) const;

  std::function<void(double)> sink_;
  bool same_rate_;
  double ratio_ = 1;
  double cutoff_ = 1;
  int half_ = 16;
  std::uint64_t from_ = 1, to_ = 1;  // the rates over their greatest common divisor
  std::vector<double> table_;        // taps x phases weights, when tabled
  std::vector<double> sums_;         // each phase's weight sum, when tabled
  std::vector<double> scratch_;      // one phase's weights, when not tabled
  std::vector<double> window_;       // input samples from index base_ on
  std::uint64_t base_ = 0;           // input index of window_[0]
  std::uint64_t received_ = 0;       // input samples so far
  std::uint64_t next_out_ = 0;       // index of the next output sample
};

/// Resamples a whole sound to `to_hz` (unchanged when the rates agree).
std::vector<double> Resample(const std::vector<double>& samples, int from_hz, int to_hz);

/// A signed 8-bit sample of a raw record: x 128, rounded, limited to -128..127.
std::uint8_t ToSigned8(double sample);

/// A target in the ADPCM decoder's range: x 64, limited to -64..63.99.
double ToAdpcmTarget(double sample);

}  // namespace tolp::tool
