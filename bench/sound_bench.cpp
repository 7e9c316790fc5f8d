// Benchmarks of the mixing pass and the ADPCM decoder.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/sound/adpcm.h"
#include "engine/sound/mixer.h"
#include "tests/support/captured_sound.h"

namespace {

using namespace tolp;

// Sound n (0 to 7) of length(n) samples, sample i being sample(n, i), loops on channel n.
template <typename Length, typename Sample>
void StartEightLoops(sound::Mixer& mixer, sound::SoundTable& table, Length length, Sample sample) {
  for (int n = 0; n < sound::kChannelCount; ++n) {
    const std::uint32_t samples = length(n);
    auto& e = table.sounds[static_cast<std::size_t>(n)];
    e.length = samples;
    e.data = std::make_unique<std::uint8_t[]>(samples);
    for (std::uint32_t i = 0; i < samples; ++i) e.data[i] = sample(n, i);
    sound::StartSound(mixer, table, n, n, 1);
  }
}

// MixChannels with eight looping channels at the default rate, in buffers of 1024 samples.
// Reported: time per output sample.
void BM_MixChannelsEightChannels(benchmark::State& state) {
  auto table = std::make_unique<sound::SoundTable>();
  tolp::testing::CapturedSound captured;
  sound::Mixer& mixer = captured.mixer;
  StartEightLoops(
      mixer, *table, [](int n) { return 20000 + 1234 * static_cast<std::uint32_t>(n); },
      [](int n, std::uint32_t i) { return static_cast<std::uint8_t>(i * 7 + n); });
  sound::SetSampleRate(mixer, static_cast<std::int32_t>(state.range(0)));
  std::vector<std::int16_t> out(1024);
  for (auto _ : state) {
    sound::MixChannels(mixer, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(out.size()));
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(out.size()) / 1e9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixChannelsEightChannels)->Arg(15600)->Arg(22050)->Arg(32767);

// Mixing with short sounds that end and loop often (the end checks run often).
void BM_MixChannelsShortLoops(benchmark::State& state) {
  auto table = std::make_unique<sound::SoundTable>();
  tolp::testing::CapturedSound captured;
  sound::Mixer& mixer = captured.mixer;
  StartEightLoops(
      mixer, *table, [](int n) { return 50 + 7 * static_cast<std::uint32_t>(n); },
      [](int, std::uint32_t) { return std::uint8_t{0}; });
  std::vector<std::int16_t> out(1024);
  for (auto _ : state) {
    sound::MixChannels(mixer, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(out.size()) / 1e9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixChannelsShortLoops);

// The loader's ADPCM decoding: 64 KiB of data bytes, two codes each. Reported: codes/s.
void BM_AdpcmDecodeBytes(benchmark::State& state) {
  std::vector<std::uint8_t> in(65536);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  std::vector<std::uint8_t> out(2 * in.size());
  sound::AdpcmState decoder;
  for (auto _ : state) {
    sound::DecodeAdpcmBytes(decoder, in.data(), in.size(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["nibbles_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 2.0 * static_cast<double>(in.size()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdpcmDecodeBytes);

// One code at a time through DecodeAdpcmNibble.
void BM_AdpcmDecodeNibble(benchmark::State& state) {
  std::vector<std::uint8_t> codes(4096);
  for (std::size_t i = 0; i < codes.size(); ++i)
    codes[i] = static_cast<std::uint8_t>((i * 40503u >> 7) & 15);
  sound::AdpcmState decoder;
  for (auto _ : state) {
    int sum = 0;
    for (std::uint8_t c : codes) sum += sound::DecodeAdpcmNibble(decoder, c);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["nibbles_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(codes.size()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdpcmDecodeNibble);

}  // namespace
