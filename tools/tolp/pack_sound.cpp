// Reading, mixing down, resampling and converting sounds for the sound archive.
#include "tools/tolp/pack_sound.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolp::tool {
namespace {

// Turns a sound file into mono samples at a wanted rate, and converts samples to the ranges of the
// raw and ADPCM encoders. Frames are read in blocks, averaged to one channel and pushed one by one
// through the resampler, which passes finished outputs to the caller's sink. Finish must follow
// the last push, or the tail is lost.
constexpr sf_count_t kBlockFrames = 16384;

}  // namespace

SoundResult StreamSoundFile(const std::string& path, int rate_hz,
                            const std::function<void(double)>& sink, std::string& error,
                            const std::function<void(std::uint64_t)>& on_length) {
  // Non-blocking, so that a FIFO cannot hold the open; the packer has checked the file's kind.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot be opened for reading";
    return SoundResult::kUnreadable;
  }
  SF_INFO info{};
  // SF_TRUE gives the descriptor to libsndfile, so sf_close closes it as well.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) {
    error = std::string("is not a sound file libsndfile reads: ") + sf_strerror(nullptr);
    return SoundResult::kInvalid;
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(file);
    error = "has no channels or no sample rate";
    return SoundResult::kInvalid;
  }
  if (on_length && info.frames > 0) {
    // Scales frames to the output rate: 44100 frames at 44100 Hz give 22050 for a `rate_hz` of
    // 22050.
    on_length(static_cast<std::uint64_t>(
        std::llround(double(info.frames) * rate_hz / double(info.samplerate))));
  }
  StreamResampler resampler(info.samplerate, rate_hz, sink);
  const std::size_t channels = static_cast<std::size_t>(info.channels);
  std::vector<double> block(static_cast<std::size_t>(kBlockFrames) * channels);
  for (;;) {
    const sf_count_t got = sf_readf_double(file, block.data(), kBlockFrames);
    if (got <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      double sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += block[i * channels + c];
      // Averaging rather than summing keeps the mix within the range of its channels.
      resampler.Push(sum / info.channels);
    }
  }
  sf_close(file);
  resampler.Finish();
  return SoundResult::kOk;
}

StreamResampler::StreamResampler(int from_hz, int to_hz, std::function<void(double)> sink)
    : sink_(std::move(sink)), same_rate_(from_hz == to_hz) {
  if (same_rate_) return;
  ratio_ = double(to_hz) / from_hz;
  // Follows the lower of the two rates, so that downsampling filters out what the new rate cannot
  // hold.
  cutoff_ = std::min(1.0, ratio_) * 0.95;  // in units of the source Nyquist rate
  // Downsampling widens the window in source samples: 44100 to 22050 Hz has ratio 0.5 and half
  // width 32.
  half_ = static_cast<int>(std::ceil(16.0 / std::min(1.0, ratio_)));
}

// Computes output `i` as a weighted mean of the inputs around its position in the source. At ratio
// 0.5, output 10 is centred on input 20 and spans inputs -11 to 52.
double StreamResampler::Output(std::uint64_t i) const {
  const double centre = double(i) / ratio_;
  const long long first = static_cast<long long>(std::floor(centre)) - half_ + 1;
  const long long n = static_cast<long long>(received_);
  double sum = 0, weight = 0;
  for (long long k = first; k < first + 2 * half_; ++k) {
    const double x = double(k) - centre;
    if (std::abs(x) >= half_) continue;
    const double arg = std::numbers::pi * cutoff_ * x;
    const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
    const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * x / half_) +
                          0.08 * std::cos(2 * std::numbers::pi * x / half_);  // Blackman
    const double w = sinc * window;
    // Taps outside the sound still add weight, so missing samples count as silence; dividing by
    // the total keeps the gain at 1.
    weight += w;
    if (k >= 0 && k < n)
      sum += w * window_[static_cast<std::size_t>(k - static_cast<long long>(base_))];
  }
  return weight != 0 ? sum / weight : 0;
}

void StreamResampler::Push(double sample) {
  if (same_rate_) {
    sink_(sample);
    ++received_;
    return;
  }
  window_.push_back(sample);
  ++received_;
  // Every output whose last tap has arrived can be made now.
  for (;;) {
    const double centre = double(next_out_) / ratio_;
    const long long last = static_cast<long long>(std::floor(centre)) + half_;
    // At ratio 0.5, output 0 needs input 32 and so waits for the 33rd push.
    if (last >= static_cast<long long>(received_)) break;
    sink_(Output(next_out_));
    ++next_out_;
  }
  // Drop the samples no later output reads.
  const long long keep_from =
      static_cast<long long>(std::floor(double(next_out_) / ratio_)) - half_ + 1;
  // Dropping in batches of over 65536 samples avoids shifting the vector on each push. `base_`
  // must grow by the same amount, since Output subtracts it to index the window.
  if (keep_from > static_cast<long long>(base_) + 65536) {
    const std::size_t drop = static_cast<std::size_t>(keep_from - static_cast<long long>(base_));
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop;
  }
}

void StreamResampler::Finish() {
  if (same_rate_ || received_ == 0) return;
  // Fixes the total length: 1000 inputs at ratio 0.5 make 500 outputs, of which Push has sent 0 to
  // 483 and this loop sends 484 to 499.
  const std::uint64_t count = static_cast<std::uint64_t>(std::llround(double(received_) * ratio_));
  for (; next_out_ < count; ++next_out_) sink_(Output(next_out_));
}

std::vector<double> Resample(const std::vector<double>& samples, int from_hz, int to_hz) {
  std::vector<double> out;
  StreamResampler resampler(from_hz, to_hz, [&out](double s) { out.push_back(s); });
  for (double s : samples) resampler.Push(s);
  resampler.Finish();
  return out;
}

std::uint8_t ToSigned8(double sample) {
  // Full scale is uneven: 1.0 gives 128 and is limited to 127, while -1.0 gives -128, stored as
  // byte 0x80.
  const long v = std::clamp(std::lround(sample * 128.0), -128L, 127L);
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
}

double ToAdpcmTarget(double sample) { return std::clamp(sample * 64.0, -64.0, 63.99); }

}  // namespace tolp::tool
