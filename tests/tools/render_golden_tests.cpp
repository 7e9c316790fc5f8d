// Rendered outputs pinned to their SHA-256: the demo with and without options and keys, and
// small presentations for timing, sound, graphics and a script that never waits. Any change
// to how a presentation is driven must leave these bytes as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/sha256.h"

namespace tolp::tool {
namespace {

using tolp::testing::Bytes;
using tolp::testing::GraphicsArchiveBuilder;
using tolp::testing::PlaneCodes;
using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::SoundArchiveBuilder;
using tolp::testing::TempDir;

Bytes Demo() {
  Bytes file;
  PackReport report;
  PackError error;
  EXPECT_TRUE(BuildPresentation(TOLP_SOURCE_DIR "/examples/demo", file, report, error))
      << error.message;
  return file;
}

// Every count and chain of the timer: resets, waits from the reset, waits chained behind a
// reset, a changed time scale, a wait whose time has already passed.
Bytes Timing() {
  return PresentationBuilder()
      .TimeScale("50")
      .Script(
          "pa _1,15,0,0\npa _2,0,15,0\n"
          "tc\n=@0,0\n"
          "[10 box@0*8,0,@0*8+7,99,0,0,0,1\n+@0,1\nt3c\n]\n"
          "tc7\nbox0,100,639,199,0,0,1,0\n"
          "count 30\ntc\nt5\nbox0,200,99,299,0,0,1,1\nt9c4c\nbox100,200,199,299,0,0,0,1\n"
          "t2\nbox200,200,299,299,0,0,1,0\n"
          "count 7\ntc2c1c3\nbox300,200,399,299,0,0,1,1\n"
          "\\\n")
      .Build();
}

// Sounds on chosen and free channels, looping, channel waits, rate changes, stops.
Bytes Sound() {
  std::vector<std::int8_t> ramp(4000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int8_t>(i % 200 - 100);
  std::vector<std::uint8_t> codes(700);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(i * 37);
  return PresentationBuilder()
      .Script(
          "pa _1,15,0,0\npa _2,0,15,0\n"
          "tc\npc 0\npwt 1\nbox0,0,99,99,0,0,0,1\n"
          "pc 1,2.\nt1\nrate 22050\npc 0,5\npwt 32\nbox100,0,199,99,0,0,1,0\n"
          "rate 0\ntc1\nrate 8000\nps 4\npc 2\npc 1,6\npwt 255\nbox200,0,299,99,0,0,1,1\n"
          "pc 1.\ntc2\n\\\n")
      .Chunk(SoundArchiveBuilder()
                 .Raw(Bytes(3000, 20))
                 .RawSigned(ramp)
                 .AdpcmCodes(codes)
                 .End()
                 .Build())
      .Build();
}

// Palettes and images of two archives, fades, the mask, the roll and page flips.
Bytes Graphics() {
  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  for (int i = 0; i < 16; ++i) {
    levels[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), 15,
                                           static_cast<std::uint8_t>(15 - i)};
  }
  GraphicsArchiveBuilder first;
  first.Palette(levels);
  first.Image(2, 10, 20, 200,
              PlaneCodes().Skip(10 * 80 + 2).Load(0xF, {0xF0, 0x0F, 0x33, 0xCC}).Run(63).End());
  GraphicsArchiveBuilder second;
  second.Image(4, 20, 30, 300, PlaneCodes().Skip(20 * 80 + 4).Run(40).Interlace().Run(40).End());
  return PresentationBuilder()
      .TimeScale("20")
      .Script(
          "pal0,0\nd0 d1,3,40\ntc\n=@1,0\n[21 tone@1\n+@1,5\nt1c\n]\n"
          "mask 100,100,300,300\ntc4\nmask 0,0,639,399\n"
          "=@2,0\n[30 roll@2\n+@2,640\nt1c\n]\nroll0\n"
          "pw1\ngcls\nd1,10,100\npd1\ntc5\npd0\nmove0,0,199,199,300,150\ntc5\n"
          "o2 u2o\ntc3\n\\\n")
      .Chunk(first.Build())
      .Chunk(second.Build())
      .Build();
}

// A script that never waits and never ends: only the pacing moves the clock.
Bytes Busy() {
  return PresentationBuilder()
      .Script("pa _1,15,0,0\n=@1,0\n[ +@1,1\n{=@1,20000 box0,0,99,99,0,0,0,1\n}\n]\n")
      .Build();
}

// Keys tested in a loop that waits a hundredth of a second between tests.
Bytes Keys() {
  return PresentationBuilder()
      .TimeScale("100")
      .Script(
          "pa _1,15,0,0\npa _2,0,15,0\n=@2,0\ntc\n"
          "[400 =@9,kS0123456789\n{>@9,0 box@2,0,@2+7,99,0,0,0,1\n+@2,8\n}\nt1c\n]\n\\\n")
      .Build();
}

struct GoldenCase {
  const char* name;
  Bytes (*file)();
  std::vector<std::string> args;  // after "render FILE -o OUT"
  const char* out;                // output name: a directory when it has no extension
  const char* sha256;
};

/// SHA-256 over a file, or over a directory's files in name order (name, then bytes).
std::string HashOutput(const std::filesystem::path& out) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(out)) {
    for (const auto& e : std::filesystem::directory_iterator(out)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(out);
  }
  Sha256 hash;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hash.Update(f.filename().string());
    hash.Update(bytes);
  }
  return hash.Hex();
}

class RenderGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(RenderGolden, OutputBytesAreUnchanged) {
  const GoldenCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("p.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(file, c.file()));
  const std::string out = dir.File(c.out);
  std::vector<std::string> args{"render", file, "-o", out, "--quiet"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto r = RunTolp(args);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(HashOutput(out), c.sha256);
}

const GoldenCase kGoldenCases[] = {
    {"Demo",
     Demo,
     {"--fps", "10"},
     "frames",
     "19a5748c96d647c86a4b7a4a53edc45d31d9710f2cc575b62ffe0e91a37e5e22"},
    {"DemoNight",
     Demo,
     {"--fps", "10", "--", "-n"},
     "frames",
     "bd245d1e67e5ecb6416eac18167a6707818a1aecec1c997f9412e1983510babd"},
    {"DemoSpace",
     Demo,
     {"--fps", "10", "--key", "11:space"},
     "frames",
     "d1a1d29cd4dc533f98cfe798fc720c43877e55c39f8bb6aa27e0ff2fd1ba92af"},
    {"DemoDigit",
     Demo,
     {"--fps", "10", "--key", "12.5:7:0.3", "--", "-n"},
     "frames",
     "75f53db63bdc0118e9e085877dce00ac6f26dca982ee46abe55fb7cd44ac23dc"},
    {"DemoWav",
     Demo,
     {},
     "demo.wav",
     "7f1fef8b89cae8f06e96b888066e6c7868db1886ca5da046f61f67f58d1d039b"},
    {"DemoAt",
     Demo,
     {"--at", "7.3"},
     "at.png",
     "8e2cd7bfc2c35b06016a1c83d706a10e91a7528b93c439379d4782cfd84ff6c4"},
    {"DemoClock",
     Demo,
     {"--fps", "4", "--clock", "23:59:55"},
     "frames",
     "04b5c38ad499aa71b6af3be7eec91a1f0f453fc1d1b3019c60e9e5582454f0e4"},
    {"Timing",
     Timing,
     {"--fps", "50"},
     "frames",
     "eca399556e96ddd359aa3c1bcf9915a1641e7addc09ffe6cf348873cb62b5f55"},
    {"Sound",
     Sound,
     {"--fps", "20"},
     "frames",
     "40383e747ea551e72629584c22243d0d1b1c45543191ef40ac85c648d35355da"},
    {"SoundWav",
     Sound,
     {},
     "sound.wav",
     "c5f06293aa1eca7d51e8ec33c320b45ffc5b1affef8ac722c8f2e0259470ea3a"},
    {"Graphics",
     Graphics,
     {"--fps", "25"},
     "frames",
     "3416cc844ec8944d219882e077c8c41c92e01a427244d086cd231370f76e9558"},
    {"Busy",
     Busy,
     {"--fps", "25", "--seconds", "3"},
     "frames",
     "c3ae55961d1728382ff58ef2e7944940e35ff991ba7ca697bbe53ea4b4f348c5"},
    {"Keys",
     Keys,
     {"--fps", "50", "--key", "0.5:space", "--key", "1.2:4:0.5", "--key", "2.01:enter"},
     "frames",
     "b811ad2ee8ca6bd8df5aa8f13b4b2f226f70c70832063faf618ee5288da154df"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, RenderGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolp::tool
