// The statements that scan ask about a stop once every 64 KB of input, and end soon after one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/runtime/evaluator.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/scan_stop.h"
#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;

constexpr std::size_t kRun = std::size_t{1} << 20;  // 1 MiB of scanned input
// With a check every 65,536 bytes, 1,048,576 / 65,536 gives 16 checks for each run.
constexpr std::uint64_t kChecksPerRun = kRun / kStopCheckBytes;

enum class Action { kStatement, kLabelScan };

struct ScanCase {
  const char* name;
  std::string text;  // the whole file; the scan starts at offset 0
  Action action;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

std::string Many(char c) { return std::string(kRun, c); }

class ScanStopTest : public ::testing::TestWithParam<ScanCase> {
 protected:
  // The counter is cleared after the text is in place and just before the scan, so that only
  // checks made by the scan itself are counted.
  void Scan(ScriptRunner& run) {
    run.UseText(GetParam().text);
    run.wa().interp.stop_checks = 0;
    if (GetParam().action == Action::kLabelScan) {
      BuildLabelTable(run.wa());
    } else {
      run.Step();
    }
  }
};

// One check either way is allowed, 15 to 17, because the characters around the run shift where the
// 64 KB steps fall. The second condition shows that the scan covered the input and did not just
// count.
TEST_P(ScanStopTest, AsksOnceEvery64KilobytesOfInput) {
  ScriptRunner run;
  Scan(run);
  EXPECT_GE(run.wa().interp.stop_checks, kChecksPerRun - 1);
  EXPECT_LE(run.wa().interp.stop_checks, kChecksPerRun + 1);
  if (GetParam().action == Action::kStatement) {
    EXPECT_GE(run.wa().interp.script_cursor, kRun) << "the scan ran to its end";
  } else {
    EXPECT_NE(run.wa().interp.label_table[5], kNoLabel);
  }
}

// The stop is requested before the scan begins, so the first check already sees it. The cursor may
// pass 64 KB by 8 bytes, which leaves room for the few characters before the run, such as the 6 of
// "}else{".
TEST_P(ScanStopTest, AStopEndsTheScanWithin64Kilobytes) {
  ScriptRunner run;
  run.RequestStop();
  Scan(run);
  EXPECT_GE(run.wa().interp.stop_checks, 1u);
  EXPECT_LE(run.wa().interp.stop_checks, 3u);
  if (GetParam().action == Action::kStatement) {
    EXPECT_LE(run.wa().interp.script_cursor, kStopCheckBytes + 8);
  } else {
    EXPECT_EQ(run.wa().interp.label_table[5], kNoLabel) << "the scan ended before the label";
  }
}

// Each text puts the 1 MiB run where one scanning loop must pass it: a block or loop whose
// condition 0 = 1 is false, an else branch reached from the end of the block before it, a comment,
// a number. The label scans place label 5 after the run, so finding it proves the run was crossed.
INSTANTIATE_TEST_SUITE_P(
    Scans, ScanStopTest,
    ::testing::Values(
        ScanCase{"BlockSkip", "{=0,1" + Many('x') + "}\\", Action::kStatement},
        ScanCase{"NestedBlockSkip", "{=0,1{" + Many('x') + "}}\\", Action::kStatement},
        ScanCase{"ElseSkip", "}else{" + Many('x') + "}\\", Action::kStatement},
        ScanCase{"WhileLoopSkip", "[=0,1" + Many('x') + "]\\", Action::kStatement},
        ScanCase{"Comment", ";" + Many('x') + "\n\\", Action::kStatement},
        ScanCase{"WhiteSpace", Many(' ') + "\\", Action::kStatement},
        ScanCase{"KeyTestDesignators", "=@1,k" + Many('S') + " \\", Action::kStatement},
        ScanCase{"LongLiteral", "=@1," + Many('7') + " \\", Action::kStatement},
        ScanCase{"WhiteSpaceInALiteral", "=@1,@" + Many(' ') + "5 \\", Action::kStatement},
        ScanCase{"LabelScan", Many('x') + "#5 \\", Action::kLabelScan},
        ScanCase{"LabelScanInAComment", ";" + Many('x') + "\n#5 \\", Action::kLabelScan}),
    [](const auto& info) { return std::string(info.param.name); });

// The scans read their first kStopCheckBytes without a stop check and go on past it in
// stretches: whatever straddles the end of a stretch reads as it does anywhere else. Each case
// puts `k` bytes of filler (k around kStopCheckBytes) before or inside a statement that sets
// variable 1 to 7, then runs the script to its halt.
struct StretchCase {
  const char* name;
  std::string (*script)(std::size_t k);
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

// `k` bytes of statements that add to variable 1 (cut off at k), for a comment to hold.
std::string Statements(std::size_t k) {
  std::string s;
  while (s.size() < k) s += "+@1,1 ";
  s.resize(k);
  return s;
}

class StretchBoundaryTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(StretchBoundaryTest, ReadsAsAShortScanDoes) {
  for (std::size_t k = kStopCheckBytes - 3; k <= kStopCheckBytes + 3; ++k) {
    ScriptRunner run;
    run.UseText(GetParam().script(k));
    run.Run();
    EXPECT_EQ(run.wa().interp.variables[1], 7) << "k = " << k;
    EXPECT_EQ(run.wa().interp.halted, 1) << "k = " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scans, StretchBoundaryTest,
    ::testing::Values(
        StretchCase{"WhiteSpace", [](std::size_t k) { return std::string(k, ' ') + "=@1,7\\"; }},
        StretchCase{"MixedWhiteSpace",
                    [](std::size_t k) {
                      std::string s;
                      while (s.size() < k) s += "             \t     \r\n ";
                      s.resize(k);
                      return s + "=@1,7\\";
                    }},
        StretchCase{"Comment", [](std::size_t k) { return "=@1,7;" + Statements(k) + "\n\\"; }},
        StretchCase{"CommentThenWhiteSpace",
                    [](std::size_t k) {
                      return "=@1,7;" + Statements(k - 10) + "\n" + std::string(20, ' ') + "\\";
                    }},
        StretchCase{"LeadingZerosOfALiteral",
                    [](std::size_t k) { return "=@1," + std::string(k, '0') + "7 \\"; }},
        StretchCase{"WhiteSpaceInAVariableIndex",
                    [](std::size_t k) { return "=@2,7 =@1,@" + std::string(k, ' ') + "2 \\"; }},
        StretchCase{"SignedVariableIndex",
                    [](std::size_t k) { return "=@2,7 =@1,@" + std::string(k, ' ') + "+2 \\"; }},
        StretchCase{"DigitsOfAVariableIndex",
                    [](std::size_t k) { return "=@2,7 =@1,@" + std::string(k, '0') + "2 \\"; }},
        StretchCase{"BlockSkip",
                    [](std::size_t k) { return "{=0,1" + std::string(k, 'x') + "{}}=@1,7\\"; }},
        StretchCase{"LabelScan",
                    [](std::size_t k) { return "j5 " + std::string(k, 'x') + ";c\n#5 =@1,7\\"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// An image whose codes have no end code and run on through 16 later records of 65,000 code bytes
// each (about 1 MB): its first draw decodes all of them.
testing::Bytes ImageWithLongCodes() {
  testing::GraphicsArchiveBuilder archive;
  // The drawn image has a single code byte of its own, so decoding has to go on into the records
  // added below.
  archive.Image(0, 0, 79, 479, std::vector<std::uint8_t>{0x3F});
  for (int i = 0; i < 16; ++i) archive.Image(0, 0, 0, 0, std::vector<std::uint8_t>(65'000, 0x3F));
  return testing::PresentationBuilder().Script("d0 \\").Chunk(archive.Build()).Build();
}

TEST(ScanStop, TheFirstDrawOfAnImageAsksOnceEvery64KilobytesOfItsCodes) {
  ScriptRunner run;
  ASSERT_TRUE(run.Load(ImageWithLongCodes()));
  run.wa().interp.stop_checks = 0;
  run.Step();
  // The later records hold 16 x 65,000 = 1,040,000 bytes, a little under 16 steps of 65,536, hence
  // the range of 14 to 17.
  EXPECT_GE(run.wa().interp.stop_checks, 14u);
  EXPECT_LE(run.wa().interp.stop_checks, 17u);
  EXPECT_NE(run.wa().graphics.images.images[0].pixels, nullptr);
}

TEST(ScanStop, AStopEndsTheDecodeOfADrawnImageAndKeepsNothing) {
  ScriptRunner run;
  ASSERT_TRUE(run.Load(ImageWithLongCodes()));
  // Cleared after the load, so checks made while loading do not count towards the draw.
  run.wa().interp.stop_checks = 0;
  run.RequestStop();
  run.Step();
  EXPECT_EQ(run.wa().interp.stop_checks, 1u);
  // A half-decoded image must not stay in the cache, or a later draw would take it for a complete
  // one; the byte count has to return to 0 with it.
  EXPECT_EQ(run.wa().graphics.images.images[0].pixels, nullptr);
  EXPECT_EQ(run.wa().graphics.images.cached_bytes, 0u);
}

}  // namespace
}  // namespace tolp
