// Saved states of the demo at ten moments: the time SaveState and RestoreState take and the
// size of the state; and the state's fields compressed and inflated by zlib (level 1, which the
// native build uses, and level 6) and by the core's own deflater and inflater (which the web build
// uses), with the compressed sizes. The demo is build/demo.tlp beside this program's folder (or
// $TOLP_DEMO).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/deflate.h"
#include "engine/runtime/playback.h"

namespace {

using tolp::Playback;

const std::vector<std::uint8_t>& Demo() {
  static const std::vector<std::uint8_t> demo = [] {
    std::filesystem::path path;
    if (const char* env = std::getenv("TOLP_DEMO")) {
      path = env;
    } else {
      path =
          std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "demo.tlp";
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
  }();
  return demo;
}

std::unique_ptr<Playback> DemoAt(std::int64_t t_us) {
  auto p = std::make_unique<Playback>(Playback::Settings{});
  const auto& demo = Demo();
  auto data = std::make_unique<std::uint8_t[]>(demo.size());
  std::memcpy(data.get(), demo.data(), demo.size());
  if (!p->LoadBytes(std::move(data), demo.size())) return nullptr;
  p->AdvanceTo(t_us);
  return p;
}

// Moment k of ten: 0.55 s apart, from 0.55 s (mid-wait, mid-sound and mid-fade moments of the
// demo among them).
std::int64_t MomentUs(std::int64_t k) { return k * 550'000; }

void BM_SaveState(benchmark::State& state) {
  auto p = DemoAt(MomentUs(state.range(0)));
  if (!p) {
    state.SkipWithError("the demo was not found (build it, or set TOLP_DEMO)");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> saved = p->SaveState();
    bytes = saved.size();
    benchmark::DoNotOptimize(saved.data());
  }
  state.counters["state_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveState)->DenseRange(1, 10)->Unit(benchmark::kMicrosecond);

void BM_RestoreState(benchmark::State& state) {
  auto p = DemoAt(MomentUs(state.range(0)));
  if (!p) {
    state.SkipWithError("the demo was not found (build it, or set TOLP_DEMO)");
    return;
  }
  const std::vector<std::uint8_t> saved = p->SaveState();
  auto target = DemoAt(0);
  std::string error;
  for (auto _ : state) {
    if (!target->RestoreState(saved, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["state_bytes"] = static_cast<double>(saved.size());
}
BENCHMARK(BM_RestoreState)->DenseRange(1, 10)->Unit(benchmark::kMicrosecond);

// The fields of the state at moment k, inflated (the state is a 52-byte header, the fields' length
// at byte 44, then one zlib stream).
std::vector<std::uint8_t> FieldsAt(std::int64_t k) {
  auto p = DemoAt(MomentUs(k));
  if (!p) return {};
  const std::vector<std::uint8_t> saved = p->SaveState();
  std::uint64_t length = 0;
  std::memcpy(&length, saved.data() + 44, 8);
  std::vector<std::uint8_t> fields(static_cast<std::size_t>(length));
  uLongf out = static_cast<uLongf>(length);
  if (uncompress(fields.data(), &out, saved.data() + 52, static_cast<uLong>(saved.size() - 52)) !=
      Z_OK)
    return {};
  return fields;
}

enum Codec { kZlib1, kZlib6, kOwn };

std::vector<std::uint8_t> CompressWith(int codec, const std::vector<std::uint8_t>& fields) {
  std::vector<std::uint8_t> out;
  if (codec == kOwn) {
    tolp::kernel::ZlibCompress(fields, out);
    return out;
  }
  uLongf length = compressBound(static_cast<uLong>(fields.size()));
  out.resize(length);
  compress2(out.data(), &length, fields.data(), static_cast<uLong>(fields.size()),
            codec == kZlib1 ? 1 : 6);
  out.resize(length);
  return out;
}

// Args: the moment, the codec (0 zlib level 1, 1 zlib level 6, 2 the core's own).
void BM_CompressFields(benchmark::State& state) {
  const std::vector<std::uint8_t> fields = FieldsAt(state.range(0));
  if (fields.empty()) {
    state.SkipWithError("the demo was not found (build it, or set TOLP_DEMO)");
    return;
  }
  const int codec = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> out = CompressWith(codec, fields);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["fields_bytes"] = static_cast<double>(fields.size());
  state.counters["compressed_bytes"] = static_cast<double>(bytes);
  state.counters["zlib1_ratio"] =
      static_cast<double>(bytes) / static_cast<double>(CompressWith(kZlib1, fields).size());
}
BENCHMARK(BM_CompressFields)
    ->ArgsProduct({benchmark::CreateDenseRange(1, 10, 1), {kZlib1, kZlib6, kOwn}})
    ->Unit(benchmark::kMicrosecond);

// Args: the moment, the inflater (0 zlib, 2 the core's own), always of zlib's level-1 stream.
void BM_InflateFields(benchmark::State& state) {
  const std::vector<std::uint8_t> fields = FieldsAt(state.range(0));
  if (fields.empty()) {
    state.SkipWithError("the demo was not found (build it, or set TOLP_DEMO)");
    return;
  }
  const std::vector<std::uint8_t> stream = CompressWith(kZlib1, fields);
  std::vector<std::uint8_t> out(fields.size());
  std::string error;
  for (auto _ : state) {
    if (state.range(1) == kOwn) {
      if (!tolp::kernel::ZlibInflate(stream, fields.size(), out, &error)) {
        state.SkipWithError(error.c_str());
        return;
      }
    } else {
      uLongf length = static_cast<uLongf>(out.size());
      uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_InflateFields)
    ->ArgsProduct({benchmark::CreateDenseRange(1, 10, 1), {kZlib1, kOwn}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
