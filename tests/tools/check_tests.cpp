// `tolp check`: each finding on a small presentation that shows it, the places it names, the
// bundled demo checking clean, and the exit codes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/tools/round_trip_corpus.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/exit_codes.h"

namespace tolp::tool {
namespace {

using testing::Bytes;
using testing::GraphicsArchiveBuilder;
using testing::PlaneCodes;
using testing::PresentationBuilder;
using testing::RunTolp;
using testing::SoundArchiveBuilder;
using testing::TempDir;

/// A presentation with one palette, one 8 x 1 image and one sound behind `script`.
Bytes WithOneOfEach(const std::string& script) {
  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  return PresentationBuilder()
      .Script(script)
      .Chunk(GraphicsArchiveBuilder()
                 .Palette(levels)
                 .Image(0, 0, 0, 0, PlaneCodes().Load(0xF, {0xFF, 0, 0, 0}).End())
                 .Build())
      .Chunk(SoundArchiveBuilder().Raw({0, 1, 2, 3}).End().Build())
      .Build();
}

struct FindingCase {
  const char* name;
  std::string script;
  const char* finding;  // "LINE:COLUMN: error|warning: " and the start of the text
};

class CheckFinds : public ::testing::TestWithParam<FindingCase> {};

TEST_P(CheckFinds, TheFindingAtItsLineAndColumn) {
  const FindingCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("case.tlp");
  ASSERT_TRUE(testing::WriteFile(file, WithOneOfEach(c.script)));
  const testing::ToolResult r = RunTolp({"check", file});
  EXPECT_EQ(r.code, kExitFindings) << r.out << r.err;
  EXPECT_NE(r.out.find(file + ":" + c.finding), std::string::npos) << r.out;
}

const FindingCase kFindings[] = {
    {"LoopNeverClosed", "[3\n t1\n\\\n", "1:1: error: this \"[\" is never closed"},
    {"CloseWithoutOpen", "t1\n]\n\\\n", "2:1: error: \"]\" closes nothing"},
    {"BlockNeverClosed", "{=@1,0\nt1\n\\\n", "1:1: error: this \"{\" is never closed"},
    {"BracketsCross", "[3\n{=@1,0\n]\n}\n\\\n", "3:1: error: \"]\" closes the \"{\" of line 2"},
    {"JumpToUndefinedLabel", "j 7\n\\\n", "1:3: error: label 7 is not defined"},
    {"CallToUndefinedLabel", "call 9\n\\\n", "1:6: error: label 9 is not defined"},
    {"LabelDefinedTwice", "#3 t1\n#3 \\\n",
     "2:1: warning: label 3 is defined again (first on line 1)"},
    {"LabelOutsideTheTable", "#2000 \\\n", "1:1: error: label 2000 lies outside 0 to 1023"},
    {"LabelOutOfReach", "#300 \\\n", "1:1: warning: label 300 cannot be reached"},
    {"JumpTargetClamped", "j300\n#255 \\\n",
     "1:2: warning: jumps and calls reach labels 0 to 255: 300 is taken as 255"},
    {"NoStatement", "t1\nxyz\n\\\n", "2:1: error: \"xyz\" is no statement"},
    {"StatementEndsEarly", "cx\n\\\n", "1:1: error: \"cx\" is no statement: after \"c\""},
    {"ZeroByte", std::string("t1\n\0#4 \\\n", 9), "2:1: error: a zero byte"},
    {"BracketTrailByte", "; \x81\x5B\n\\\n",
     "1:3: warning: the second byte of \"\xE3\x83\xBC\" is \"[\""},
    {"BracketInAComment", "; [ opens here\n\\\n",
     "1:1: warning: this comment holds square brackets"},
    {"ImageAbsent", "d 5\n\\\n", "1:3: error: image 5 is not in the file (it holds 1)"},
    {"PaletteAbsent", "pal 3\n\\\n", "1:5: error: palette 3 is not in the file (it holds 1)"},
    {"SoundAbsent", "pcm 4\n\\\n", "1:5: error: sound 4 is not in the file (it holds 1)"},
    {"LoopSpins", "[\n =@1,1\n]\n", "1:1: warning: this loop neither waits"},
    {"WhileLoopWithoutChange", "[<@1,5\n d0\n]\n\\\n", "1:1: warning: this loop neither waits"},
    {"RunsOffItsEnd", "t1\n", "1:1: error: the script can run off its end into the chunk data"},
    {"ReadsIntoTheChunks", "box 1,2", "1:1: error: this statement reads on past the end"},
    {"NoFinalHalt", "#1 t1\nj1\n", "2:1: warning: the script does not end with the halt statement"},
    {"KeywordCutShort", "to50\n\\\n", "1:3: warning: the keyword \"tone\" is cut short"},
    {"NoValue", "d x\n\\\n", "1:3: warning: \"x\" is no value here"},
};

// The finding fixtures go through the extract-and-pack round trip too.
const bool kRegistered = [] {
  for (const FindingCase& c : kFindings) {
    testing::RegisterForRoundTrip(std::string("check.") + c.name, WithOneOfEach(c.script));
  }
  return true;
}();

INSTANTIATE_TEST_SUITE_P(Cases, CheckFinds, ::testing::ValuesIn(kFindings),
                         [](const auto& info) { return std::string(info.param.name); });

// The label scan reads on past the script: here a "#" in the chunk data (a chunk length field
// whose bytes read "#7 x") defines label 7 before the first zero byte. That length runs far past
// the end of the file, so the file is also a damaged presentation (exit 2).
TEST(CheckFindsToo, LabelInTheChunkData) {
  TempDir dir;
  const std::string file = dir.File("case.tlp");
  Bytes chunk = {'#', '7', ' ', 'x', 'A', 'K', '5'};
  chunk.resize(chunk.size() + 37, 0);
  ASSERT_TRUE(
      testing::WriteFile(file, PresentationBuilder().Script("\\\n").Trailer(chunk).Build()));
  const testing::ToolResult r = RunTolp({"check", file});
  EXPECT_EQ(r.code, kExitBadPresentation) << r.err;
  EXPECT_NE(r.out.find(":2:1: warning: a \"#\" byte in the chunk data defines label 7"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("(in the chunk data, offset "), std::string::npos) << r.out;
}

TEST(Check, ACleanScriptPrintsNothingAndExitsZero) {
  TempDir dir;
  const std::string file = dir.File("clean.tlp");
  ASSERT_TRUE(
      testing::WriteFile(file, WithOneOfEach("pal0\nd0\npcm0\n=@1,0\n[<@1,3\n +@1,1\n t1c\n]\n[\n "
                                             "{=kS,1\n  j1\n }\n t1c\n]\n#1 \\\n")));
  const testing::ToolResult r = RunTolp({"check", file});
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Check, TheBundledDemoChecksCleanAsAFileAndAsItsScript) {
  for (const std::string& file : {std::string(TOLP_BUILD_DIR "/demo.tlp"),
                                  std::string(TOLP_SOURCE_DIR "/examples/demo/script.txt")}) {
    const testing::ToolResult r = RunTolp({"check", file});
    EXPECT_EQ(r.code, kExitOk) << file << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << file;
  }
}

// Lines end at LF, CR LF or a lone CR; a double-byte character is one column.
TEST(Check, LinesAndColumnsCountAsTheReaderReadsTheText) {
  TempDir dir;
  const std::string file = dir.File("lines.tlp");
  ASSERT_TRUE(testing::WriteFile(
      file, WithOneOfEach("t1\r\nt1\rt1\n; \x93\xFA\x96\x7B\n\x93\xFA j 9\n\\\n")));
  const testing::ToolResult r = RunTolp({"check", file});
  EXPECT_NE(r.out.find(file + ":5:1: error: \"\xE6\x97\xA5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(file + ":5:5: error: label 9 is not defined"), std::string::npos) << r.out;
}

// A script.txt is checked with the pictures and sounds of the presentation.json that names it,
// and on its own (no numbers checked) without one; the places are the script file's.
TEST(Check, AScriptFileIsCheckedWithItsSources) {
  TempDir dir;
  std::ofstream(dir.File("script.txt")) << "pal 0\nd 2\n\\\n";
  std::ofstream(dir.File("presentation.json")) << R"({"script": "script.txt",
      "graphics": [{"palette": [[0, 0, 0]]}]})";
  testing::ToolResult r = RunTolp({"check", dir.File("script.txt")});
  EXPECT_EQ(r.code, kExitFindings) << r.err;
  EXPECT_EQ(r.out,
            dir.File("script.txt") + ":2:3: error: image 2 is not in the file (it holds 0)\n");

  std::filesystem::remove(dir.File("presentation.json"));
  r = RunTolp({"check", dir.File("script.txt")});
  EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
}

TEST(Check, ExitCodesForFilesThatAreNoPresentationOrCannotBeRead) {
  TempDir dir;
  Bytes bad = PresentationBuilder().Script("\\\n").Build();
  bad[10] = 'X';
  ASSERT_TRUE(testing::WriteFile(dir.File("bad.tlp"), bad));
  ASSERT_TRUE(testing::WriteFile(dir.File("good.tlp"), WithOneOfEach("t1\n")));
  EXPECT_EQ(RunTolp({"check", dir.File("bad.tlp")}).code, kExitBadPresentation);
  EXPECT_EQ(RunTolp({"check", dir.File("missing.tlp")}).code, kExitIo);
  // The worst file decides: a file that cannot be read outweighs findings in another.
  EXPECT_EQ(RunTolp({"check", dir.File("good.tlp"), dir.File("missing.tlp")}).code, kExitIo);
  EXPECT_EQ(RunTolp({"check", dir.File("good.tlp")}).code, kExitFindings);
  EXPECT_EQ(RunTolp({"check"}).code, kExitUsage);
}

// Hostile text: every reader stays inside the file and the walk ends. Each input is an exact-size
// buffer, so a read past its end would be caught by the sanitizer builds and by valgrind.
TEST(Check, RandomBytesAreReadSafely) {
  std::mt19937 rng(2024);
  const std::string alphabet = "[]{}#=@,.;:\\ \n\rjcalkpdtobgmur0123456789-_SF\x81\x5B\x00";
  for (int i = 0; i < 3000; ++i) {
    const std::size_t size = 1 + rng() % 200;
    std::vector<std::uint8_t> text(size);
    for (auto& b : text)
      b = i % 2 ? std::uint8_t(rng()) : std::uint8_t(alphabet[rng() % alphabet.size()]);
    auto heap = std::make_unique<std::uint8_t[]>(size);
    std::memcpy(heap.get(), text.data(), size);
    ScriptView view;
    view.data = heap.get();
    view.size = size;
    view.script_start = rng() % size;
    view.text_end = view.script_start + rng() % (size - view.script_start + 1);
    const std::vector<Finding> findings = CheckScript(view, FileContents{true, 1, 1, 1});
    const LineIndex lines(view.data, view.size, view.script_start);
    for (const Finding& f : findings) {
      ASSERT_LE(f.offset, size);
      lines.At(f.offset);
    }
  }
}

// The pack's last-statement test: the halt counts only as the last statement.
TEST(Check, EndsWithHaltLooksAtTheLastStatement) {
  EXPECT_TRUE(EndsWithHalt("t1\n\\\n; done\n"));
  EXPECT_TRUE(EndsWithHalt("\\"));
  EXPECT_FALSE(EndsWithHalt(""));
  EXPECT_FALSE(EndsWithHalt("\\\nt1\n"));
  EXPECT_FALSE(EndsWithHalt("; \\\n"));
}

}  // namespace
}  // namespace tolp::tool
