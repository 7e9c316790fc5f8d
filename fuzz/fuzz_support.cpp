// Shared pieces of the fuzz targets, the stress program and the reliability tests.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/graphics/pages.h"
#include "engine/graphics/palette.h"
#include "engine/kernel/audio_device.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/options.h"
#include "engine/runtime/playback.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/mixer.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"

namespace tolp::fuzzing {
namespace {

void PutU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutName(Bytes& out, std::string_view name, std::size_t field) {
  for (std::size_t i = 0; i < field; ++i) {
    out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  }
}

// Palette record: type 0, 16 bytes not read, 16 x (red, green, blue) levels 0-15.
void PutPalette(Bytes& out, int seed) {
  out.push_back(0);
  out.insert(out.end(), 16, 0);
  for (int j = 0; j < 16; ++j) {
    out.push_back(static_cast<std::uint8_t>((j + seed) & 15));
    out.push_back(static_cast<std::uint8_t>((j * 3 + seed) & 15));
    out.push_back(static_cast<std::uint8_t>((15 - j + seed) & 15));
  }
}

// Image record: type, name field (16 or 32 bytes), f0 f1 f2 f3 f4 (u16), f4 bytes of codes.
void PutImage(Bytes& out, std::uint8_t type, std::string_view name, std::uint16_t f0,
              std::uint16_t f1, std::uint16_t f2, std::uint16_t f3, const Bytes& codes) {
  out.push_back(type);
  PutName(out, name, (type == 2 || type == 4) ? 32 : 16);
  PutU16(out, f0);
  PutU16(out, f1);
  PutU16(out, f2);
  PutU16(out, f3);
  PutU16(out, static_cast<std::uint16_t>(codes.size()));
  out.insert(out.end(), codes.begin(), codes.end());
}

}  // namespace

// The interpreter's state stays inside its bounds whatever the script does: the cursor within
// the file (or just past its end), the stacks within their sizes, the variables within the value
// range, one of the two pages drawn and shown. A breach stops the process with a message.
void CheckInterpreterState(const WorkArea& wa, bool check_variables) {
  const auto breach = [](const char* what) {
    std::fprintf(stderr, "interpreter state out of bounds: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
  };
  const Interpreter& in = wa.interp;
  if (in.script_cursor > wa.file.script_length) breach("script_cursor beyond the end of the file");
  if (in.loop_depth < 0 || in.loop_depth > kLoopStackSize) breach("loop_depth");
  if (in.call_depth < 0 || in.call_depth > kCallStackSize) breach("call_depth");
  const graphics::Pages& pages = wa.graphics.pages;
  if (pages.draw_page < 0 || pages.draw_page > 1) breach("draw_page");
  if (pages.shown_page < 0 || pages.shown_page > 1) breach("shown_page");
  if (check_variables) {
    for (std::int32_t v : in.variables) {
      if (v < -32768 || v > 32767) breach("a variable outside -32768..32767");
    }
  }
}

Bytes SmallGraphicsArchive() {
  Bytes out = {'A', 'K', '5'};
  out.resize(40, 0);
  PutPalette(out, 0);
  PutPalette(out, 5);
  // 4 x 2 groups at the top left: all four latches loaded, a run down the column, a skip to the
  // next column, a repeat of two loads, the end code.
  PutImage(out, 1, "first.mag", 0, 0, 1, 7,
           {0xF3, 0x80, 0x40, 0x20, 0x10, 0x19, 0x00, 0x01, 0x37, 0x00, 0xAA, 0x55, 0x0F});
  // A 32-byte name, edges given the other way round, a pair code and a latch-0 load.
  PutImage(out, 2, "second-picture-with-a-long.mag", 12, 40, 10, 30,
           {0x00, 0x0A, 0x33, 0xFF, 0x3B, 0x0F, 0xF0, 0x03, 0x5A, 0x0F});
  // Interlace and double groups, the picture reaching the right edge.
  PutImage(out, 3, "third.mag", 76, 100, 79, 120,
           {0x00, 0x00, 0x1F, 0xF3, 0x11, 0x22, 0x44, 0x88, 0x2F, 0x28, 0x1F, 0x0F});
  return out;
}

Bytes SmallSoundArchive() {
  Bytes out = {'P', 'K', 'N'};
  out.resize(40, 0);
  // Record: type, 16 bytes not read, u16 not used, u32 length L, L data bytes.
  auto record = [&out](std::uint8_t type, const Bytes& data) {
    out.push_back(type);
    out.insert(out.end(), 16, 0);
    PutU16(out, 0);
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  };
  Bytes raw(600);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>((i * 7) & 0x7F);
  record(0x00, raw);
  Bytes adpcm(300);
  for (std::size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<std::uint8_t>(i * 37);
  record(0x01, adpcm);
  record(0x02, Bytes{10, 20, 30, 40});
  out.push_back(0x80);
  return out;
}

Bytes SmallPresentation(std::string_view script) {
  // The archives are the same for every script (interpreter_fuzz builds one presentation per
  // input): written once.
  static const Bytes graphics = SmallGraphicsArchive();
  static const Bytes sound = SmallSoundArchive();
  return testing::PresentationBuilder().Script(script).Chunk(graphics).Chunk(sound).Build();
}

std::size_t MaxScriptBytes() {
  // text_length = 4 ("TOLP") + header + script must fit 16 bits.
  return 0xFFFF - 4 - std::strlen("1 1.0\n.\n.\n.\n");
}

void InstallFuzzOptions() {
  static char program[] = "tolp2";
  static char x[] = "-x12";
  static char f[] = "/f";
  static char s[] = "-sfast";
  static char lone[] = "-";
  static char* argv[] = {program, x, f, s, lone, nullptr};
  static std::once_flag once;
  std::call_once(once, [] { ParseCommandLine(5, argv, ProcessOptions()); });
}

namespace {

// What the display side does with a handed-over picture, once per frame it takes: composes the
// shown page. The run itself hands over without composing (a composition after every drawing
// statement was a quarter of an input's time), so the composition runs here, for the pages as
// they are when the frame is taken, only when something was handed over since the last frame.
void ComposeForFrame(WorkArea& wa) {
  std::lock_guard lock(wa.graphics.display.section);
  graphics::ComposeShownPage(wa.graphics.pages, wa.graphics.display);
}

BoundedRunResult RunSlices(Playback& playback, std::uint64_t max_steps, std::int64_t budget_us) {
  constexpr std::int64_t kSliceMicros = 10000;
  constexpr int kSlicesPerFrame = 4;  // the display side's 25 frames a second
  WorkArea& wa = TestWorkArea(playback);
  wa.graphics.display.compose = false;
  BoundedRunResult result;
  graphics::ShownFrame frame;
  int slice = 0;
  bool handed_over = false;
  const auto take_frame = [&] {
    if (handed_over) {
      ComposeForFrame(wa);
      wa.display.blit_request.store(1);
      handed_over = false;
    }
    playback.TakeFrame(frame);
  };
  for (std::int64_t t = 0; result.steps < max_steps && t <= budget_us && !playback.ended();
       t += kSliceMicros) {
    result.steps += playback.AdvanceTo(t, max_steps - result.steps);
    CheckInterpreterState(wa, true);
    handed_over = handed_over || wa.display.blit_request.load() != 0;
    // The display side takes the shown frame (a copy of the whole picture, so not after every
    // slice). Only the mixing itself is of interest in the captured stream: it is dropped once,
    // at the end (taking it after every slice made a new buffer for every slice).
    if (++slice % kSlicesPerFrame == 0) take_frame();
    wa.display.blit_request.store(0);
    wa.display.draw_event.Reset();
  }
  CheckInterpreterState(wa, true);
  take_frame();
  playback.TakeAudio();
  result.virtual_us = playback.now_us();
  return result;
}

Playback::Settings FuzzSettings() {
  Playback::Settings settings;
  settings.options = ProcessOptions();
  return settings;
}

}  // namespace

BoundedRunResult RunBounded(std::unique_ptr<WorkArea> prepared, std::uint64_t max_steps,
                            std::int64_t budget_us) {
  Playback playback(FuzzSettings(), std::move(prepared));
  return RunSlices(playback, max_steps, budget_us);
}

bool LoadAndRunBounded(const std::uint8_t* data, std::size_t size, std::uint64_t max_steps,
                       std::int64_t budget_us, BoundedRunResult* result) {
  Playback playback(FuzzSettings());
  if (playback.LoadBytes(CopyExact(data, size), size) != 1) return false;
  const BoundedRunResult r = RunSlices(playback, max_steps, budget_us);
  if (result) *result = r;
  return true;
}

std::unique_ptr<std::uint8_t[]> CopyExact(const std::uint8_t* data, std::size_t size) {
  auto copy = std::make_unique<std::uint8_t[]>(size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  return copy;
}

}  // namespace tolp::fuzzing
