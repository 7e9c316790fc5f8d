// `tolp trace` and `tolp thumbnail` on presentations built in code.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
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

// Runs `trace` and `thumbnail` on small presentations made from script text, and checks the JSON
// lines, the plain listing, the exit codes and the thumbnail's pixels. A test passes built bytes
// to Write, which stores them in the fixture's temporary directory, and gives the returned path to
// Json or to RunTolp. Write has a single file name, so a second call in a test takes the place of
// the first file: finish with one presentation before writing the next.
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
    // Not ASSERT_EQ, which can't be used in a function that returns a value.
    EXPECT_EQ(r.code, kExitOk) << r.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    // parse throws on a line that isn't JSON, and gtest reports that as a failure, so stray output
    // on stdout can't go unnoticed.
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
    std::int64_t t_us;
    int line, column;
    const char* text;
  };
  const Expected expected[] = {{0, 2, 1, "tc"},          {0, 3, 1, "=@1,5"},
                               {0, 3, 7, "t2c"},         {2000000, 4, 1, "pc 0,3"},
                               {2000000, 5, 1, "pwt 8"}, {2500000, 6, 1, "\\"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The time in whole microseconds, not rounded to hundredths of a second.
    ASSERT_TRUE(lines[i]["t_us"].is_number_integer()) << i;
    EXPECT_FALSE(lines[i].contains("t")) << i;
    if (i + 1 < lines.size()) {
      EXPECT_EQ(lines[i]["t_us"].get<std::int64_t>(), expected[i].t_us) << i;
    } else {  // where the channel wait ended: the sound's end, to the channel wait's polls
      EXPECT_NEAR(lines[i]["t_us"].get<double>(), double(expected[i].t_us), 10000.0) << i;
    }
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
  // The loop has no wait in it, so it makes a great many passes within the one second traced.
  const std::string file = Write(PresentationBuilder().Script("=@1,0\n[ =@2,1 ]").Build());
  const auto lines = Json(file, {"--until", "1"});
  ASSERT_GE(lines.size(), 4u);
  // More than 1000 passes have to fit in a handful of lines, which only folding can do.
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
  // The count is exact because the note about --max-lines goes to stderr and adds no line here.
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

// 600 statements that never repeat: after the 513th the run pauses 10 ms, and the trace says
// so on a line of its own, where the run goes on. The plain form shows milliseconds.
TEST_F(TraceTest, ThePauseAfterEvery513StatementsIsShownAsAWait) {
  std::string script;
  for (int i = 0; i < 600; ++i) script += "+@1,1\n";
  const std::string file = Write(PresentationBuilder().Script(script + "\\\n").Build());
  const auto lines = Json(file);
  std::size_t pauses = 0, at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i]["wait"].is_null() && lines[i]["wait"]["kind"] == "pause") {
      ++pauses;
      at = i;
    }
  }
  ASSERT_EQ(pauses, 1u);
  EXPECT_EQ(at, 513u);  // behind the 513th statement
  EXPECT_EQ(lines[at]["text"], "");
  EXPECT_EQ(lines[at]["line"], 514);  // where the run goes on
  EXPECT_DOUBLE_EQ(lines[at]["wait"]["seconds"].get<double>(), 0.01);
  EXPECT_EQ(lines[at + 1]["t_us"].get<std::int64_t>(),
            lines[at]["t_us"].get<std::int64_t>() + 10000);
  const auto plain = RunTolp({"trace", file});
  EXPECT_NE(plain.out.find("  514:1  [wait pause 0.010 s]\n"), std::string::npos) << plain.out;
}

// A loop over a long script: every pass shows the same lines and columns, found again from the
// marks the first count left (not counted from the script's start on every jump back), and a
// statement's text is cut from its first bytes however long the line runs on.
TEST_F(TraceTest, PlacesAndTextsStayRightOnEveryPassOfALongLoop) {
  std::string script = "=@1,0\n#1 +@1,1\n";
  for (int i = 0; i < 1500; ++i) script += "; comment line " + std::to_string(i) + "\r\n";
  script += "\x82\xa0 {<@1,3 j1 }\n{=@1,0 " + std::string(8000, 'x') + "}\n\\\n";
  const std::string file = Write(PresentationBuilder().Script(script).Build());
  const auto lines = Json(file);
  int passes = 0, skips = 0;
  for (const auto& line : lines) {
    if (line["text"] == "+@1,1") {
      ++passes;
      EXPECT_EQ(line["line"], 2);
      EXPECT_EQ(line["column"], 4);
    }
    if (line["text"] == "j1") {
      EXPECT_EQ(line["line"], 1503);
      EXPECT_EQ(line["column"], 10);  // the Shift-JIS pair is one column
    }
    if (line["line"] == 1504) {
      ++skips;
      const std::string text = line["text"].get<std::string>();
      EXPECT_TRUE(text.starts_with("{=@1,0 xxx")) << text;
      EXPECT_TRUE(text.ends_with("xxx...")) << text;
      EXPECT_EQ(text.size(), 63u);
    }
  }
  EXPECT_EQ(skips, 1);
  EXPECT_EQ(passes, 3);
}

// trace takes render's run options: the time of day, keys, script options and --max-time.
TEST_F(TraceTest, TheRunOptionsAreRendersOwn) {
  // Without a timer reset the elapsed-time term counts from midnight: 5 s at 00:00:05.
  const std::string clock = Write(PresentationBuilder().Script("=@1,t\n\\\n").Build());
  EXPECT_EQ(Json(clock, {"--clock", "00:00:05"})[0]["changes"]["@1"], 5);
  EXPECT_EQ(RunTolp({"trace", clock, "--clock", "25:00:00"}).code, kExitUsage);
  EXPECT_EQ(RunTolp({"trace", clock, "--max-time", "0"}).code, kExitUsage);
  EXPECT_EQ(RunTolp({"trace", clock, "--max-lines", "-1"}).code, kExitUsage);
  EXPECT_EQ(RunTolp({"trace", clock, "--max-lines", "0"}).code, kExitUsage);

  // A loop that never halts: the time runs out first. A budget of a microsecond is spent before
  // the first slice whatever the machine.
  const std::string busy = Write(PresentationBuilder().Script("[ +@1,1 ]").Build());
  auto r = RunTolp({"trace", busy, "--max-time", "0.000001"});
  EXPECT_EQ(r.code, kExitIo);
  EXPECT_NE(r.err.find("--max-time 1e-06 s of real time ran out at "), std::string::npos) << r.err;
  r = RunTolp({"trace", busy, "--max-time", "0.000001", "--allow-partial"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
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
  // Fatal, since At doesn't check its bounds and row 20 is read next.
  ASSERT_EQ(png.height, 40);
  // The box ends at x = 319, the left half of 640, so at a tenth of the size it covers columns 0
  // to 31: column 10 is red and column 50 stays black. A thumbnail of the first second would be
  // black at both.
  EXPECT_EQ(png.At(10, 20), (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(png.At(50, 20), (std::array<std::uint8_t, 3>{0, 0, 0}));
  // Not a presentation: the load's exit code; a size out of range: a usage error.
  const std::string bad = dir_.File("bad.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(bad, Bytes{'T', 'L', 'P'}));
  EXPECT_EQ(RunTolp({"thumbnail", bad, out}).code, kExitBadPresentation);
  EXPECT_EQ(RunTolp({"thumbnail", file, out, "--size", "4"}).code, kExitUsage);
}

// A file beyond what a thumbnail reads is refused from its size, before it is read: a sparse
// 65 MiB file (no blocks to read) with a valid start, and no picture is written.
TEST_F(TraceTest, AThumbnailOfAFileLargerThan64MiBIsRefusedUnread) {
  const std::string file = Write(PresentationBuilder().Script("\\").Build());
  ASSERT_EQ(::truncate(file.c_str(), off_t{65} << 20), 0);
  const std::string out = dir_.File("thumb.png");
  const auto r = RunTolp({"thumbnail", file, out});
  EXPECT_EQ(r.code, kExitBadPresentation);
  EXPECT_NE(r.err.find("too large for a thumbnail: the file has 68157440 bytes"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tolp::tool
