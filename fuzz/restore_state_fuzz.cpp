// Fuzz target: restoring saved states. The input is either a whole state (first byte even) or
// edits to the fields of a real state of a small presentation with sound and pictures (first
// byte odd: pairs of a 24-bit offset and a byte to xor in, then the fields cut where the last
// pair says), wrapped with the right header and stream, so the checks of every field are
// reached. A state that is accepted must then run on, draw and mix without reading outside any
// buffer; one that is refused must leave the run as it was.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/runtime/options.h"
#include "engine/runtime/playback.h"
#include "fuzz/fuzz_support.h"

namespace {

using tolp::Playback;

constexpr std::size_t kHeaderBytes = 52;
constexpr char kScript[] =
    "pa _1,15,0,0 tc pc 0. [ =@2,r600 box@2,0,@2+9,9,0,0,0,1 mask 0,0,300,300 roll@2 "
    "pc 1,3 t1c pwt 8 tone@2 ] \\";

struct Fixture {
  tolp::fuzzing::Bytes file;
  std::vector<std::uint8_t> state;   // a real state, mid-run
  std::vector<std::uint8_t> fields;  // its fields, inflated
};

const Fixture& TheFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    tolp::fuzzing::InstallFuzzOptions();
    f.file = tolp::fuzzing::SmallPresentation(kScript);
    Playback p(Playback::Settings{});
    if (!p.LoadBytes(tolp::fuzzing::CopyExact(f.file.data(), f.file.size()), f.file.size()))
      std::abort();
    p.AdvanceTo(1'300'000);
    f.state = p.SaveState();
    std::uint64_t length = 0;
    std::memcpy(&length, f.state.data() + 44, 8);
    f.fields.resize(static_cast<std::size_t>(length));
    uLongf out = static_cast<uLongf>(length);
    if (uncompress(f.fields.data(), &out, f.state.data() + kHeaderBytes,
                   static_cast<uLong>(f.state.size() - kHeaderBytes)) != Z_OK) {
      std::abort();
    }
    return f;
  }();
  return fixture;
}

std::vector<std::uint8_t> Wrap(const std::vector<std::uint8_t>& header,
                               const std::vector<std::uint8_t>& fields) {
  std::vector<std::uint8_t> out(header.begin(), header.begin() + kHeaderBytes);
  const std::uint64_t length = fields.size();
  std::memcpy(out.data() + 44, &length, 8);
  uLongf size = compressBound(static_cast<uLong>(fields.size()));
  out.resize(kHeaderBytes + size);
  compress2(out.data() + kHeaderBytes, &size, fields.data(), static_cast<uLong>(fields.size()), 0);
  out.resize(kHeaderBytes + size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  const Fixture& f = TheFixture();
  std::vector<std::uint8_t> state;
  if ((data[0] & 1) == 0) {
    state.assign(data + 1, data + size);
  } else {
    std::vector<std::uint8_t> fields = f.fields;
    std::size_t cut = fields.size();
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
      const std::size_t offset =
          (data[i] | std::size_t{data[i + 1]} << 8 | std::size_t{data[i + 2]} << 16) %
          (fields.size() + 1);
      if (offset == fields.size()) {
        cut = data[i + 3] == 0 ? cut : (cut * data[i + 3]) / 256;
      } else {
        fields[offset] ^= data[i + 3];
      }
    }
    fields.resize(cut);
    state = Wrap(f.state, fields);
  }

  Playback p(Playback::Settings{});
  if (!p.LoadBytes(tolp::fuzzing::CopyExact(f.file.data(), f.file.size()), f.file.size())) {
    std::abort();
  }
  p.AdvanceTo(200'000);
  const std::vector<std::uint8_t> before = p.SaveState();
  std::string error;
  if (!p.RestoreState(std::span<const std::uint8_t>(state.data(), state.size()), &error)) {
    if (error.empty() || p.SaveState() != before) std::abort();  // refused: nothing changed
    return 0;
  }
  // Accepted: the run goes on from wherever the state put it.
  tolp::graphics::ShownFrame frame;
  std::uint64_t steps = 0;
  for (std::int64_t t = 0; t <= 2'000'000 && steps < 4000; t += 100'000) {
    steps += p.AdvanceTo(p.now_us() + 100'000, 4000 - steps);
    p.TakeFrame(frame);
    static_cast<void>(p.TakeAudio());
  }
  return 0;
}
