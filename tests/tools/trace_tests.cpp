// `tolp trace` and `tolp thumbnail` on presentations built in code.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/tools/tool_test_util.h"

namespace tolp::tool {
namespace {

using tolp::testing::Bytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;

using tolp::testing::ReadPngAsRgb;
using tolp::testing::RgbPicture;

class TraceTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes& file) {
    const std::string path = dir_.File("p.tlp");
    EXPECT_TRUE(tolp::testing::WriteFile(path, file));
    return path;
  }
  std::vector<nlohmann::json> Json(const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"trace", file, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunTolp(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  TempDir dir_;
};

TEST_F(TraceTest, EachStatementWithItsTimePlaceChangesAndWait) {
  const std::string file =
      Write(PresentationBuilder()
                .Script("; a comment\r\ntc\r\n=@1,5 t2c\r\npc 0,3\r\npwt 8\r\n\\\r\n")
                .Chunk(tolp::testing::SoundArchiveBuilder().Raw(Bytes(7800, 1)).End().Build())
                .Build());
  const auto lines = Json(file);
  ASSERT_EQ(lines.size(), 6u);
  struct Expected {
    double t;
    int line, column;
    const char* text;
  };
  const Expected expected[] = {{0, 2, 1, "tc"},     {0, 3, 1, "=@1,5"}, {0, 3, 7, "t2c"},
                               {2, 4, 1, "pc 0,3"}, {2, 5, 1, "pwt 8"}, {2.5, 6, 1, "\\"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i]["t_us"].get<double>() / 1e6, expected[i].t, 0.005) << i;
    EXPECT_EQ(lines[i]["line"], expected[i].line) << i;  // CR LF ends one line
    EXPECT_EQ(lines[i]["column"], expected[i].column) << i;
    EXPECT_EQ(lines[i]["text"], expected[i].text) << i;
  }
  EXPECT_EQ(lines[1]["changes"]["@1"], 5);
  EXPECT_TRUE(lines[0]["wait"].is_null());
  EXPECT_EQ(lines[2]["wait"]["kind"], "time");
  EXPECT_DOUBLE_EQ(lines[2]["wait"]["seconds"].get<double>(), 2.0);
  EXPECT_EQ(lines[3]["changes"]["ch3"], "sound 0");
  // Half a second of sound at 15600 Hz: the channel wait ends when it stops.
  EXPECT_EQ(lines[4]["wait"]["kind"], "channels");
  EXPECT_NEAR(lines[4]["wait"]["seconds"].get<double>(), 0.5, 0.01);
  EXPECT_EQ(lines[4]["changes"]["ch3"], "stopped");
  EXPECT_EQ(lines[5]["wait"]["kind"], "halt");
  // The offsets are those of the statements in the file.
  const Bytes bytes = tolp::testing::FileBytes(file);
  const auto offset = lines[3]["offset"].get<std::size_t>();
  EXPECT_EQ(std::string(bytes.begin() + offset, bytes.begin() + offset + 6), "pc 0,3");
}

TEST_F(TraceTest, PassesThatRepeatIdenticallyAreFoldedAndTheOutputIsBounded) {
  const std::string file = Write(PresentationBuilder().Script("=@1,0\n[ =@2,1 ]").Build());
  const auto lines = Json(file, {"--until", "1"});
  ASSERT_GE(lines.size(), 4u);
  ASSERT_LE(lines.size(), 8u);
  bool folded = false;
  for (const auto& line : lines) {
    if (line.contains("repeat") && line["text"] == "=@2,1")
      folded = line["repeat"].get<int>() > 1000;
  }
  EXPECT_TRUE(folded);
  // A counter never repeats identically, so every pass is a line: --max-lines bounds them.
  const std::string counting = Write(PresentationBuilder().Script("[ +@1,1 ]").Build());
  const auto r = RunTolp({"trace", counting, "--max-lines", "50"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 50);
  EXPECT_NE(r.err.find("--max-lines"), std::string::npos);
}

TEST_F(TraceTest, FromAndUntilChooseTheWindow) {
  const std::string file =
      Write(PresentationBuilder().Script("tc\n[5 =@1,@1+1 ; a comment\nt1c ]\n\\\n").Build());
  const auto lines = Json(file, {"--from", "2", "--until", "3.5"});
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_GE(line["t_us"].get<std::int64_t>(), 2000000);
    EXPECT_LE(line["t_us"].get<std::int64_t>(), 3500000);
  }
  const auto plain = RunTolp({"trace", file, "--until", "1.5"});
  EXPECT_EQ(plain.code, kExitOk);
  EXPECT_NE(plain.out.find("2:1  [5"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("3:1  t1c"), std::string::npos) << plain.out;
  EXPECT_EQ(RunTolp({"trace", dir_.File("missing.tlp")}).code, kExitIo);
  EXPECT_EQ(RunTolp({"trace", file, "--until", "700"}).code, kExitUsage);
}

TEST_F(TraceTest, TheThumbnailIsTheFirstPictureThatIsNotOneColour) {
  // Black for a second, then a red box on the left half.
  const std::string file = Write(
      PresentationBuilder().Script("pa _1,15,0,0\ntc1\nbox0,0,319,399,0,0,0,1\ntc5\n\\\n").Build());
  const std::string out = dir_.File("thumb.png");
  const auto r = RunTolp({"thumbnail", file, out, "--size", "64"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const RgbPicture png = ReadPngAsRgb(out);
  EXPECT_EQ(png.width, 64);
  ASSERT_EQ(png.height, 40);
  EXPECT_EQ(png.At(10, 20), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(png.At(50, 20), (std::array<std::uint8_t, 3>{0, 0, 0}));
  // Not a presentation: the load's exit code; a size out of range: a usage error.
  const std::string bad = dir_.File("bad.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(bad, Bytes{'T', 'L', 'P'}));
  EXPECT_EQ(RunTolp({"thumbnail", bad, out}).code, kExitBadPresentation);
  EXPECT_EQ(RunTolp({"thumbnail", file, out, "--size", "4"}).code, kExitUsage);
}

}  // namespace
}  // namespace tolp::tool
