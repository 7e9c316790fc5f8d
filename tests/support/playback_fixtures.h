// Presentations that exercise every part of a run (timers, sounds raw and ADPCM, palettes and
// fades, the mask and the roll, keys, random numbers), and a recorder of what a stepped
// playback gives at a row of moments: for the tests that compare runs byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/runtime/playback.h"
#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"

namespace tolp::testing {

struct NamedPresentation {
  std::string name;
  Bytes file;
  std::vector<KeyEvent> keys;
};

/// Timers, loops, calls, random numbers and sounds (raw and ADPCM) on channels that loop, end
/// and are waited for, with rate changes.
inline Bytes SoundAndTimersPresentation() {
  std::vector<std::int8_t> ramp(3000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int8_t>(i % 180 - 90);
  std::vector<std::uint8_t> codes(900);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(i * 53);
  return PresentationBuilder()
      .TimeScale("40")
      .Script(
          "pa _1,15,0,0\npa _2,0,15,0\npa _3,0,0,15\n"
          "tc\npc 0\n=@1,0\n[12 =@2,r600\nbox@2,@1*20,@2+9,@1*20+9,0,0,0,1\n+@1,1\nt2c\n]\n"
          "pwt 1\npc 1,2.\nrate 22050\npc 2,5\npwt 32\nt5\n"
          "rate 9000\npc 0,3.\ntc4\nps 8\nrate 15600\npc 2\n=@3,r50\nt@3\npwt 255\n"
          "box0,300,639,399,0,0,1,0\ntc3\n\\\n")
      .Chunk(SoundArchiveBuilder()
                 .Raw(Bytes(2500, 24))
                 .RawSigned(ramp)
                 .AdpcmCodes(codes)
                 .End()
                 .Build())
      .Build();
}

/// Palettes of an archive, fades, images, the mask and the roll, page flips and copies.
inline Bytes GraphicsPresentation() {
  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  for (int i = 0; i < 16; ++i) {
    levels[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(15 - i), 15,
                                           static_cast<std::uint8_t>(i)};
  }
  GraphicsArchiveBuilder archive;
  archive.Palette(levels);
  archive.Image(2, 10, 20, 200,
                PlaneCodes().Skip(10 * 80 + 2).Load(0xF, {0xF0, 0x0F, 0x33, 0xCC}).Run(63).End());
  archive.Image(4, 20, 30, 300, PlaneCodes().Skip(20 * 80 + 4).Run(40).Interlace().Run(40).End());
  return PresentationBuilder()
      .TimeScale("25")
      .Script(
          "pal0,0\nd0 d1,3,40\ntc\n=@1,0\n[20 tone@1\n+@1,5\nt1c\n]\n"
          "mask 80,60,320,300\n=@2,0\n[12 roll@2\n+@2,1280\nt1c\n]\nroll0\ntc3\n"
          "mask 0,0,639,399\npw1\ngcls\nd1,10,100\npd1\ntc4\npd0\n"
          "move0,0,199,199,300,150\ntc4\n[10 tone@1\n+@1,-10\nt1c\n]\no2 u2o\ntc3\n\\\n")
      .Chunk(archive.Build())
      .Build();
}

/// Keys tested in a loop, with sound started by them.
inline Bytes KeysPresentation() {
  return PresentationBuilder()
      .TimeScale("100")
      .Script(
          "pa _1,15,0,0\n=@2,0\ntc\n"
          "[300 =@9,kS0123456789\n{>@9,0 box@2,0,@2+7,99,0,0,0,1\n+@2,8\npc 0\n}\nt1c\n]\n\\\n")
      .Chunk(SoundArchiveBuilder().Raw(Bytes(4000, 30)).End().Build())
      .Build();
}

inline std::vector<KeyEvent> SomeKeys() {
  std::vector<KeyEvent> keys;
  KeyEvent space;
  space.at_us = 400'000;
  space.virtual_key = kernel::kVkSpace;
  keys.push_back(space);
  KeyEvent digit;
  digit.at_us = 1'250'000;
  digit.character = '7';
  keys.push_back(digit);
  KeyEvent late = space;
  late.at_us = 2'100'000;
  late.hold_us = 300'000;
  keys.push_back(late);
  return keys;
}

/// The bundled demo as the build packed it; empty when it was not built.
inline Bytes DemoPresentation() {
  const std::filesystem::path path = std::filesystem::path(TOLP_BUILD_DIR) / "demo.tlp";
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The fixtures, and the demo when it was built.
inline std::vector<NamedPresentation> Presentations() {
  std::vector<NamedPresentation> all;
  all.push_back({"SoundAndTimers", SoundAndTimersPresentation(), {}});
  all.push_back({"Graphics", GraphicsPresentation(), {}});
  all.push_back({"Keys", KeysPresentation(), SomeKeys()});
  Bytes demo = DemoPresentation();
  if (!demo.empty()) all.push_back({"Demo", std::move(demo), {}});
  return all;
}

/// A stepped playback with `p` loaded and its keys scheduled.
inline std::unique_ptr<Playback> SteppedPlayback(const NamedPresentation& p) {
  auto playback = std::make_unique<Playback>(Playback::Settings{});
  auto data = std::make_unique<std::uint8_t[]>(p.file.size());
  std::memcpy(data.get(), p.file.data(), p.file.size());
  EXPECT_EQ(playback->LoadBytes(std::move(data), p.file.size()), 1) << p.name;
  for (const KeyEvent& key : p.keys) playback->ScheduleKey(key);
  return playback;
}

/// What a playback gave at each moment: the shown frame (indices and palette) and the sound
/// mixed since the moment before.
struct Recording {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::vector<std::int16_t>> sound;
};

/// Takes the frame and the sound of `playback` (advanced to a moment) into `out`.
inline void TakeMoment(Playback& playback, graphics::ShownFrame& frame, Recording& out) {
  playback.TakeFrame(frame);
  std::vector<std::uint8_t> bytes(frame.indices.begin(), frame.indices.end());
  for (const auto& entry : frame.palette) bytes.insert(bytes.end(), entry.begin(), entry.end());
  out.frames.push_back(std::move(bytes));
  out.sound.push_back(playback.TakeAudio());
}

}  // namespace tolp::testing
