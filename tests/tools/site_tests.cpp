// `tolp site`, the flash check of `check` and `info`, and the thumbnail's choice of frame, on
// presentations built in code.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

using tolp::testing::Bytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::ReadPngAsRgb;
using tolp::testing::RgbPicture;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;

// The whole picture white and black in turn, each for `half` hundredths, 10 times, after half
// a second of black: 100 / (2 x half) flashes a second.
Bytes Flashing(int half) {
  const std::string h = std::to_string(half);
  return PresentationBuilder()
      .TimeScale("100")
      .Script("pa _1,15,15,15\ntc\nt50c\n[10\nbox 0,0,639,399,0,0,0,1\nt" + h +
              "c\nbox 0,0,639,399,0,0,0,0\nt" + h + "c\n]\nt100c\n\\\n")
      .Build();
}

class FlashTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& file) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(tolp::testing::WriteFile(path, file));
    return path;
  }
  TempDir dir_;
};

TEST_F(FlashTest, FiveFlashesASecondAreReportedWithTheirTimes) {
  const std::string file = Write("flash.tlp", Flashing(10));
  const auto check = RunTolp({"check", file});
  EXPECT_EQ(check.code, kExitFindings) << check.out << check.err;
  // The first white at 0.5 s, the last change back to black at 2.4 s.
  EXPECT_NE(check.out.find(file + ": warning: the picture flashes more than three times a second "
                                  "from 0.5"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("to 2.4"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("up to 5 flashes in one second"), std::string::npos) << check.out;

  const auto info = RunTolp({"info", file, "--json"});
  ASSERT_EQ(info.code, kExitOk) << info.err;
  const auto warnings = nlohmann::json::parse(info.out)["warnings"];
  ASSERT_EQ(warnings.size(), 1u) << info.out;
  EXPECT_NE(warnings[0].get<std::string>().find("flashes more than three times"),
            std::string::npos);
}

TEST_F(FlashTest, SlowerChangesAndTheDemoAreNotReported) {
  struct Case {
    const char* name;
    int half;  // hundredths
  };
  // Three flashes a second is the threshold itself (not more than three); one and a half well
  // below it.
  for (const Case c : {Case{"three a second", 17}, Case{"one and a half a second", 33}}) {
    const std::string file = Write("slow.tlp", Flashing(c.half));
    const auto check = RunTolp({"check", file});
    EXPECT_EQ(check.code, kExitOk) << c.name << ": " << check.out;
  }
  // The demo fades, rolls its title through the screen four rows a frame and moves a ball: none
  // of it flashes.
  const auto demo = RunTolp({"check", TOLP_BUILD_DIR "/demo.tlp"});
  EXPECT_EQ(demo.out.find("flashes"), std::string::npos) << demo.out;
  const auto info = RunTolp({"info", TOLP_BUILD_DIR "/demo.tlp", "--json"});
  ASSERT_EQ(info.code, kExitOk);
  EXPECT_TRUE(nlohmann::json::parse(info.out)["warnings"].empty()) << info.out;
}

TEST_F(FlashTest, TheThumbnailIsTheSceneShownLongestNotTheDimFirstFrame) {
  // A dim grey left half for a second (as a fade's first frames), the left half red for two
  // seconds, then the right half red to the end of the first 10 s.
  const std::string file = Write(
      "scenes.tlp", PresentationBuilder()
                        .TimeScale("100")
                        .Script("pa _1,1,1,1\nbox 0,0,319,399,0,0,0,1\ntc\nt100c\npa _1,15,0,0\n"
                                "t200c\ngcls\nbox 320,0,639,399,0,0,0,1\nt900c\n\\\n")
                        .Build());
  const std::string out = dir_.File("thumb.png");
  const auto r = RunTolp({"thumbnail", file, out, "--size", "64"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const RgbPicture png = ReadPngAsRgb(out);
  ASSERT_EQ(png.width, 64);
  EXPECT_EQ(png.At(10, 20), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(png.At(50, 20), (std::array<std::uint8_t, 3>{255, 0, 0}));
}

TEST_F(FlashTest, TheDemosThumbnailIsItsTitleAtFullBrightness) {
  const std::string out = dir_.File("demo.png");
  ASSERT_EQ(RunTolp({"thumbnail", TOLP_BUILD_DIR "/demo.tlp", out, "--size", "128"}).code, kExitOk);
  const RgbPicture png = ReadPngAsRgb(out);
  ASSERT_GT(png.width, 0);
  double sum = 0;
  for (const std::uint8_t v : png.rgb) sum += v;
  // The first picture that is not one colour is a frame of the fade-in, mean grey 4.
  EXPECT_GT(sum / static_cast<double>(png.rgb.size()), 60.0);
}

}  // namespace
}  // namespace tolp::tool
