// Reading, mixing down, resampling and converting sounds for the sound archive.
#include "tools/tolp/pack_sound.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolp::tool {

SoundResult ReadSoundFile(const std::string& path, MonoSound& out, std::string& error) {
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    error = "cannot be opened for reading";
    return SoundResult::kUnreadable;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    error = std::string("is not a sound file libsndfile reads: ") + sf_strerror(nullptr);
    return SoundResult::kInvalid;
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(file);
    error = "has no channels or no sample rate";
    return SoundResult::kInvalid;
  }
  std::vector<double> frames(static_cast<std::size_t>(info.frames) *
                             static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_double(file, frames.data(), info.frames);
  sf_close(file);
  out.rate_hz = info.samplerate;
  out.samples.assign(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)), 0.0);
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    double sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * std::size_t(info.channels) + std::size_t(c)];
    out.samples[i] = sum / info.channels;
  }
  return SoundResult::kOk;
}

std::vector<double> Resample(const std::vector<double>& samples, int from_hz, int to_hz) {
  if (from_hz == to_hz || samples.empty()) return samples;
  const double ratio = double(to_hz) / from_hz;
  const double cutoff = std::min(1.0, ratio) * 0.95;  // in units of the source Nyquist rate
  const int half = static_cast<int>(std::ceil(16.0 / std::min(1.0, ratio)));
  const std::size_t count = static_cast<std::size_t>(std::llround(double(samples.size()) * ratio));
  std::vector<double> out(count);
  const long long n = static_cast<long long>(samples.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double centre = double(i) / ratio;
    const long long first = static_cast<long long>(std::floor(centre)) - half + 1;
    double sum = 0, weight = 0;
    for (long long k = first; k < first + 2 * half; ++k) {
      const double x = double(k) - centre;
      if (std::abs(x) >= half) continue;
      const double arg = std::numbers::pi * cutoff * x;
      const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
      const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * x / half) +
                            0.08 * std::cos(2 * std::numbers::pi * x / half);  // Blackman
      const double w = sinc * window;
      weight += w;
      if (k >= 0 && k < n) sum += w * samples[static_cast<std::size_t>(k)];
    }
    out[i] = weight != 0 ? sum / weight : 0;
  }
  return out;
}

std::vector<std::uint8_t> ToSigned8(const std::vector<double>& samples) {
  std::vector<std::uint8_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const long v = std::clamp(std::lround(samples[i] * 128.0), -128L, 127L);
    out[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
  }
  return out;
}

std::vector<double> ToAdpcmRange(const std::vector<double>& samples) {
  std::vector<double> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out[i] = std::clamp(samples[i] * 64.0, -64.0, 63.99);
  }
  return out;
}

}  // namespace tolp::tool
