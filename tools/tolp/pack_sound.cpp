// Reading, mixing down, resampling and converting sounds for the sound archive.
#include "tools/tolp/pack_sound.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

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
                            const std::function<void(std::uint64_t)>& on_length,
                            std::uint64_t max_samples) {
  // Non-blocking, so that a FIFO cannot hold the open; the packer has checked the file's kind.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot be opened for reading";
    return SoundResult::kUnreadable;
  }
  SF_INFO info{};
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
  if (info.frames > 0) {
    const std::uint64_t promised =
        ResampledLength(static_cast<std::uint64_t>(info.frames), info.samplerate, rate_hz);
    // Refused from the header alone: resampling it would only be thrown away.
    if (promised > max_samples) {
      sf_close(file);
      error = "gives " + std::to_string(promised) + " samples at " + std::to_string(rate_hz) +
              " Hz, more than the " + std::to_string(max_samples) + " it may";
      return SoundResult::kTooLong;
    }
    if (on_length) on_length(promised);
  }
  // A header that gives no length (or a wrong one) is held to the limit as the samples come.
  std::uint64_t given = 0;
  bool too_long = false;
  StreamResampler resampler(info.samplerate, rate_hz, [&](double sample) {
    if (given >= max_samples) {
      too_long = true;
      return;
    }
    ++given;
    sink(sample);
  });
  const std::size_t channels = static_cast<std::size_t>(info.channels);
  std::vector<double> block(static_cast<std::size_t>(kBlockFrames) * channels);
  while (!too_long) {
    const sf_count_t got = sf_readf_double(file, block.data(), kBlockFrames);
    if (got <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) && !too_long; ++i) {
      double sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += block[i * channels + c];
      resampler.Push(sum / info.channels);
    }
  }
  sf_close(file);
  if (!too_long) resampler.Finish();
  if (too_long) {
    error = "gives more than the " + std::to_string(max_samples) + " samples it may at " +
            std::to_string(rate_hz) + " Hz";
    return SoundResult::kTooLong;
  }
  return SoundResult::kOk;
}

std::uint64_t ResampledLength(std::uint64_t frames, int from_hz, int to_hz) {
  if (from_hz == to_hz) return frames;
  return static_cast<std::uint64_t>(std::llround(double(frames) * (double(to_hz) / from_hz)));
}

StreamResampler::StreamResampler(int from_hz, int to_hz, std::function<void(double)> sink)
    : sink_(std::move(sink)), same_rate_(from_hz == to_hz) {
  if (same_rate_) return;
  ratio_ = double(to_hz) / from_hz;
  cutoff_ = std::min(1.0, ratio_) * 0.95;  // in units of the source Nyquist rate
  half_ = static_cast<int>(std::ceil(16.0 / std::min(1.0, ratio_)));
  const std::uint64_t common =
      std::gcd(static_cast<std::uint64_t>(from_hz), static_cast<std::uint64_t>(to_hz));
  from_ = static_cast<std::uint64_t>(from_hz) / common;
  to_ = static_cast<std::uint64_t>(to_hz) / common;
  const std::size_t taps = static_cast<std::size_t>(2 * half_);
  if (to_ <= kTableWeights / taps) {
    table_.resize(taps * to_);
    sums_.resize(to_);
    for (std::uint64_t phase = 0; phase < to_; ++phase) {
      sums_[phase] = Weights(phase, table_.data() + phase * taps);
    }
  } else {
    scratch_.resize(taps);
  }
}

double StreamResampler::Weights(std::uint64_t phase, double* w) const {
  // Tap j lies at x = j - half + 1 - phase / to from the output's position. The sinc's sine
  // and the window's cosine step by a fixed angle from tap to tap: rotations, started afresh
  // every kSeedTaps taps so that rounding cannot build up.
  constexpr int kSeedTaps = 64;
  const double fraction = double(phase) / double(to_);
  const double sinc_step = std::numbers::pi * cutoff_;
  const double window_step = std::numbers::pi / half_;
  const double sinc_cos = std::cos(sinc_step), sinc_sin = std::sin(sinc_step);
  const double window_cos = std::cos(window_step), window_sin = std::sin(window_step);
  double sine = 0, cosine = 1, window_c = 1, window_s = 0;
  double total = 0;
  for (int j = 0; j < 2 * half_; ++j) {
    const double x = double(j - half_ + 1) - fraction;
    if (j % kSeedTaps == 0) {
      sine = std::sin(sinc_step * x);
      cosine = std::cos(sinc_step * x);
      window_c = std::cos(window_step * x);
      window_s = std::sin(window_step * x);
    }
    double weight = 0;
    if (std::abs(x) < half_) {
      const double sinc = x == 0 ? 1.0 : sine / (sinc_step * x);
      // Blackman: 0.42 + 0.5 cos(pi x / half) + 0.08 cos(2 pi x / half).
      const double window = 0.42 + 0.5 * window_c + 0.08 * (2 * window_c * window_c - 1);
      weight = sinc * window;
    }
    w[j] = weight;
    total += weight;
    const double next_sine = sine * sinc_cos + cosine * sinc_sin;
    cosine = cosine * sinc_cos - sine * sinc_sin;
    sine = next_sine;
    const double next_window_c = window_c * window_cos - window_s * window_sin;
    window_s = window_s * window_cos + window_c * window_sin;
    window_c = next_window_c;
  }
  return total;
}

long long StreamResampler::FirstTap(std::uint64_t i, std::uint64_t* phase) const {
  // i x from / to exactly: its whole part and, as the phase, its remainder. With i = a x to + b
  // that is a x from + b x from / to, and b x from (both below 2^31) cannot overflow.
  const std::uint64_t part = (i % to_) * from_;
  const auto whole = static_cast<long long>((i / to_) * from_ + part / to_);
  if (phase) *phase = part % to_;
  return whole - half_ + 1;
}

double StreamResampler::Output(std::uint64_t i) {
  std::uint64_t phase = 0;
  const long long first = FirstTap(i, &phase);
  const std::size_t taps = static_cast<std::size_t>(2 * half_);
  const double* w;
  double weight;
  if (tabled()) {
    w = table_.data() + phase * taps;
    weight = sums_[phase];
  } else {
    weight = Weights(phase, scratch_.data());
    w = scratch_.data();
  }
  // Only the taps that fall on input samples add to the sum; the weight counts them all.
  const long long n = static_cast<long long>(received_);
  const long long from = std::max(first, 0LL);
  const long long to = std::min(first + static_cast<long long>(taps), n);
  double sum = 0;
  for (long long k = from; k < to; ++k) {
    sum += w[k - first] * window_[static_cast<std::size_t>(k - static_cast<long long>(base_))];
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
    const long long last = FirstTap(next_out_, nullptr) + 2 * half_ - 1;
    if (last >= static_cast<long long>(received_)) break;
    sink_(Output(next_out_));
    ++next_out_;
  }
  // Drop the samples no later output reads.
  const long long keep_from = FirstTap(next_out_, nullptr);
  if (keep_from > static_cast<long long>(base_) + 65536) {
    const std::size_t drop = static_cast<std::size_t>(keep_from - static_cast<long long>(base_));
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop;
  }
}

void StreamResampler::Finish() {
  if (same_rate_ || received_ == 0) return;
  const auto count = static_cast<std::uint64_t>(std::llround(double(received_) * ratio_));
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
