// The bundled demo: its sources pack, it loads with what it needs, and it runs to its halt.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/work_area.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/pack_build.h"

namespace tolp::tool {
namespace {

std::vector<std::uint8_t> PackDemo() {
  std::vector<std::uint8_t> file;
  PackReport report;
  PackError error;
  EXPECT_TRUE(BuildPresentation(TOLP_SOURCE_DIR "/examples/demo", file, report, error))
      << error.message;
  EXPECT_TRUE(report.warnings.empty());
  return file;
}

TEST(Demo, LoadsWithItsPicturesPalettesAndSounds) {
  const std::vector<std::uint8_t> file = PackDemo();
  auto wa = CreateWorkArea();
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  ASSERT_EQ(PreparePresentationFromMemory(*wa, std::move(data), file.size()), 1)
      << wa->file.diagnostic.reason;
  EXPECT_EQ(wa->file.time_scale, 50.0f);
  EXPECT_EQ(wa->file.header_number, 1.0f);
  EXPECT_EQ(wa->file.header_mark_number, 1);
  const char* script =
      reinterpret_cast<const char*>(wa->file.script_text.get()) + wa->file.script_start;
  EXPECT_EQ(std::strncmp(script, "; The Tolp demo.", 16), 0);
  EXPECT_EQ(wa->graphics.images.image_count, 7u);
  EXPECT_EQ(wa->graphics.palettes.palette_count, 3u);
  EXPECT_EQ(wa->sound.last_sound, 3);
  // The night palette's sky (level 1, 1, 4) and the day sky (6, 10, 15).
  EXPECT_EQ(wa->graphics.palettes.palettes[2][1].blue, 79);
  EXPECT_EQ(wa->graphics.palettes.palettes[1][1].green, 175);
  // The hum is stored raw at its own rate: a second of it.
  EXPECT_EQ(wa->sound.sounds[0].length, 15600u);
  // The chime, recorded at 22050 Hz, was resampled to 15600 Hz (three notes of 0.25 s).
  EXPECT_NEAR(double(wa->sound.sounds[1].length), 0.75 * 15600, 2);
}

// With no key pressed, the demo waits out its five-second key wait and halts after about
// 19.8 seconds of its own time, which the virtual clock passes in no wall time.
TEST(Demo, RunsFromStartToHaltOnTheVirtualClock) {
  testing::ScriptRunner run;
  ASSERT_TRUE(run.Load(PackDemo()));
  const std::int64_t start = run.clock().NowMicros();
  run.Run(50'000'000);
  ASSERT_TRUE(run.halted());
  const double seconds = double(run.clock().NowMicros() - start) / 1e6;
  EXPECT_GT(seconds, 19.7);
  EXPECT_LT(seconds, 19.95);
  EXPECT_EQ(run.var(9), -1);  // the key wait timed out
  EXPECT_EQ(run.var(12), 2);  // no option -n: the sun
  EXPECT_EQ(run.var(7), 96);  // the ball crossed the screen once and a bit, wrapping round
}

using Rgb = std::array<std::uint8_t, 3>;

/// The demo packed once into a temporary file, and frames rendered from it.
class DemoFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    ASSERT_TRUE(testing::WriteFile(dir_->File("demo.tlp"), PackDemo()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  /// The frame shown at `seconds`, rendered by `tolp render --at`.
  static testing::PngPicture At(const std::string& seconds, std::vector<std::string> extra = {}) {
    const std::string out = dir_->File("frame_" + seconds + std::to_string(extra.size()) + ".png");
    std::vector<std::string> args = {"render", dir_->File("demo.tlp"), "-o", out, "--at", seconds,
                                     "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const testing::ToolResult r = testing::RunTolp(args);
    EXPECT_EQ(r.code, 0) << r.err;
    testing::PngPicture picture = testing::ReadPng(out);
    EXPECT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 400);
    return picture;
  }

  static inline testing::TempDir* dir_ = nullptr;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kTitleBand{0, 0, 95};    // title palette colour 1, level (0, 0, 5)
constexpr Rgb kDaySky{111, 175, 255};  // day palette colour 1, level (6, 10, 15)
constexpr Rgb kNightSky{31, 31, 79};   // night palette colour 1, level (1, 1, 4)
constexpr Rgb kSun{255, 239, 63};      // day colour 8
constexpr Rgb kMoon{223, 223, 191};    // night colour 8
constexpr Rgb kBanner{31, 31, 31};     // the key prompt's background, day colour 13

// The title fades in over the first 0.84 s and stands at full brightness by 1.5 s.
TEST_F(DemoFrames, TitleFadesIn) {
  const auto dim = At("0.3");
  const Rgb band = dim.ColourAt(4, 4);
  EXPECT_EQ(band[0], 0);
  EXPECT_GT(band[2], 0);
  EXPECT_LT(band[2], kTitleBand[2]);
  const auto full = At("1.5");
  EXPECT_EQ(full.ColourAt(4, 4), kTitleBand);
  EXPECT_EQ(full.ColourAt(100, 65), kWhite);  // the top bar of the "T" of TOLP
}

// From 1.84 s the roll moves the title up four rows a frame, wrapping round at row 400: at
// 2.8 s the top of the "T" (view rows 60 to 79) shows some 190 rows lower, near row 270.
TEST_F(DemoFrames, RollScrollsTheTitleRound) {
  const auto f = At("2.8");
  EXPECT_EQ(f.ColourAt(100, 275), kWhite);
  EXPECT_NE(f.ColourAt(100, 65), kWhite);
}

// The mask grows from the middle from 4.66 s; at 5.0 s it covers about x 172-467, y 106-293.
TEST_F(DemoFrames, MaskWipeRevealsTheLandscape) {
  const auto f = At("5.0");
  EXPECT_EQ(f.ColourAt(320, 150), kDaySky);
  EXPECT_EQ(f.ColourAt(5, 5), kBlack);
  EXPECT_EQ(f.ColourAt(320, 20), kBlack);
  EXPECT_EQ(f.ColourAt(600, 150), kBlack);
}

// The scene by day, and with the script option -n by night with the moon.
TEST_F(DemoFrames, OptionNShowsTheNight) {
  const auto day = At("6.0");
  EXPECT_EQ(day.ColourAt(5, 5), kDaySky);
  EXPECT_EQ(day.ColourAt(544, 56), kSun);
  const auto night = At("6.0", {"--", "-n"});
  EXPECT_EQ(night.ColourAt(5, 5), kNightSky);
  EXPECT_EQ(night.ColourAt(529, 56), kMoon);
  EXPECT_EQ(night.ColourAt(544, 56), kNightSky);  // the crescent's hollow
}

/// Where the red ball (day colour 10, or its highlight) is, as its bounding box.
struct Box {
  int left = 640, top = 400, right = -1, bottom = -1;
};
Box FindBall(const testing::PngPicture& f) {
  Box b;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (f.ColourAt(x, y) == Rgb{239, 47, 47}) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
    }
  }
  return b;
}

// Page flipping from 6.46 s: the ball moves one 8-pixel column a frame (25 frames a second)
// across the sky, bouncing between rows 30 and 182, and comes back on the left after leaving
// on the right.
TEST_F(DemoFrames, BallMovesAcrossAndWrapsRound) {
  const Box a = FindBall(At("7.0"));
  const Box b = FindBall(At("7.4"));
  ASSERT_LT(a.right, 640) << "no ball at 7.0 s";
  ASSERT_LT(b.right, 640) << "no ball at 7.4 s";
  EXPECT_NEAR(b.left - a.left, 80, 8);  // ten frames of 8 pixels
  EXPECT_GE(a.top, 30);
  EXPECT_LE(a.bottom, 182);
  const Box wrapped = FindBall(At("10.0"));  // frame 88: column 88 - 80 = 8
  ASSERT_LT(wrapped.right, 640) << "no ball at 10.0 s";
  EXPECT_LT(wrapped.left, 120);
}

// From 10.3 s the prompt waits five seconds for Space or a digit; a key ends the wait, and the
// scene fades out half a second later.
TEST_F(DemoFrames, KeyWaitEndsOnSpaceOrADigit) {
  const auto waiting = At("12.0");
  EXPECT_EQ(waiting.ColourAt(114, 302), kBanner);
  EXPECT_EQ(waiting.ColourAt(5, 5), kDaySky);
  for (const char* key : {"11:space", "11:5"}) {
    const auto after = At("12.0", {"--key", key});
    const Rgb sky = after.ColourAt(5, 5);
    EXPECT_LT(sky[2], kDaySky[2]) << key << ": the fade has begun";
    EXPECT_GT(sky[2], 0) << key;
  }
}

// The sound track: the one-second hum loops on under everything, the boing of the bounces
// plays over it, and the stop before the last fade silences every channel.
TEST_F(DemoFrames, SoundsPlayTogetherAndTheHumLoops) {
  const std::string out = dir_->File("demo.wav");
  const testing::ToolResult r = testing::RunTolp(
      {"render", dir_->File("demo.tlp"), "-o", out, "--seconds", "19.9", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  const testing::WavSound wav = testing::ReadWav(out);
  ASSERT_TRUE(wav.ok);
  auto rms = [&](double from, double to) {
    const std::size_t a = std::size_t(from * wav.rate), b = std::size_t(to * wav.rate);
    double sum = 0;
    for (std::size_t i = a; i < b && i < wav.samples.size(); ++i)
      sum += double(wav.samples[i]) * wav.samples[i];
    return std::sqrt(sum / double(b - a));
  };
  const double hum = rms(2.0, 2.5);  // long after the hum's one second: it loops
  EXPECT_GT(hum, 300);
  EXPECT_NEAR(rms(15.0, 15.5), hum, hum * 0.2);
  std::printf("hum %.0f, hum and boing %.0f, hum and chime %.0f\n", hum, rms(6.47, 6.6),
              rms(0.02, 0.2));
  EXPECT_GT(rms(6.47, 6.6), hum * 1.15);  // the first boing over the hum (ADPCM: half scale)
  EXPECT_GT(rms(0.02, 0.2), hum * 1.1);   // the chime over the hum at the start
  EXPECT_LT(rms(19.2, 19.8), 5);          // every channel stopped
}

TEST_F(DemoFrames, EndsWithTheEnd) {
  const auto f = At("17.7");
  EXPECT_EQ(f.ColourAt(160, 158), kWhite);  // the top bar of the "T" of THE END
  EXPECT_EQ(f.ColourAt(5, 5), kBlack);
}

}  // namespace
}  // namespace tolp::tool
