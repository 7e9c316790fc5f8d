// File names and texts that are not UTF-8 in the tool's JSON: U+FFFD for each bad sequence, the
// same in every command that writes JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/json_text.h"

namespace tolp::tool {
namespace {

using tolp::testing::Bytes;
using tolp::testing::FileBytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;
using tolp::testing::WriteFile;

// Checks the conversion by itself, then through the commands that use it. JsonTextTest gives byte
// strings to JsonText and to DumpJson and expects the same text from both. JsonNamesTest makes a
// presentation with a Latin-1 byte in its name and reads back the JSON that info, extract, check
// and render write about it; its trace test puts the bad bytes inside the script instead. This
// constant is U+FFFD as its three UTF-8 bytes.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct TextCase {
  const char* name;
  std::string bytes;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class JsonTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonTextTest, ReplacesWhatIsNotUtf8AndKeepsTheRest) {
  const TextCase& c = GetParam();
  EXPECT_EQ(JsonText(c.bytes), c.text);
  // What DumpJson writes for the raw bytes reads back as the same text.
  EXPECT_EQ(nlohmann::json::parse(DumpJson(nlohmann::json(c.bytes))).get<std::string>(), c.text);
}

// The number of marks follows the sequences, not the bytes. In ShiftJis neither 82 nor A0 can
// begin a character, so each gets its own mark; in CutAtTheEnd, E3 81 is the start of one
// three-byte character, so both share one. In Latin1Byte, E9 promises two more bytes but a dot
// follows: E9 alone is replaced and the dot stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextTest,
    ::testing::Values(
        TextCase{"Ascii", "demo.tlp", "demo.tlp"},
        TextCase{"Utf8", "caf\xC3\xA9 \xE3\x81\x82.tlp", "caf\xC3\xA9 \xE3\x81\x82.tlp"},
        TextCase{"Latin1Byte", "caf\xE9.tlp", std::string("caf") + kReplacement + ".tlp"},
        TextCase{"ShiftJis", "\x82\xA0.tlp", std::string(kReplacement) + kReplacement + ".tlp"},
        TextCase{"CutAtTheEnd", "a\xE3\x81", std::string("a") + kReplacement},
        TextCase{"ControlBytesKept", "a\x1b]0;x\x07", "a\x1b]0;x\x07"}, TextCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class JsonNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // E9 is an accented e in Latin-1 but an unfinished sequence in UTF-8. The escape ends at the
    // dot, which is not a hex digit.
    file_ = dir_.File("caf\xE9.tlp");
    ASSERT_TRUE(WriteFile(file_, PresentationBuilder().Script("tc1 \\").Build()));
  }
  TempDir dir_;
  std::string file_;
};

TEST_F(JsonNamesTest, InfoWritesTheNameWithReplacements) {
  const auto r = RunTolp({"info", file_, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const auto info = nlohmann::json::parse(r.out);
  EXPECT_EQ(info["file"], JsonText(file_));
  // Spelled out without JsonText, since the check above would also pass if JsonText itself were
  // wrong and info used it.
  EXPECT_NE(info["file"].get<std::string>().find(std::string("caf") + kReplacement + ".tlp"),
            std::string::npos);
}

TEST_F(JsonNamesTest, ExtractWritesPresentationJsonForTheName) {
  const std::string out = dir_.File("out");
  const auto r = RunTolp({"extract", file_, out});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const Bytes bytes = FileBytes(out + "/presentation.json");
  const auto presentation = nlohmann::json::parse(bytes.begin(), bytes.end());
  EXPECT_NE(presentation["comment"].get<std::string>().find(std::string("from caf") + kReplacement +
                                                            ".tlp"),
            std::string::npos);
  // And pack takes it back.
  EXPECT_EQ(RunTolp({"pack", out, "-o", dir_.File("again.tlp")}).code, kExitOk);
}

TEST_F(JsonNamesTest, CheckAndTheRenderManifestWriteTheNameWithReplacements) {
  const auto check = RunTolp({"check", file_, "--json"});
  ASSERT_EQ(check.code, kExitOk) << check.err;
  EXPECT_EQ(nlohmann::json::parse(check.out)["files"][0]["file"], JsonText(file_));

  const std::string manifest = dir_.File("m.json");
  // The picture's name holds the bad byte too, so the manifest has one such name for the input and
  // one for the output.
  const auto render = RunTolp({"render", file_, "-o", dir_.File("caf\xE9.png"), "--at", "0.5",
                               "--manifest", manifest, "--quiet"});
  ASSERT_EQ(render.code, kExitOk) << render.err;
  const Bytes bytes = FileBytes(manifest);
  // The parser throws on strings that are not UTF-8, so this line already tests the bytes of the
  // manifest.
  const auto m = nlohmann::json::parse(bytes.begin(), bytes.end());
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find(std::string("caf") + kReplacement + ".tlp"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("caf") + kReplacement + ".png"), std::string::npos) << text;
  EXPECT_EQ(m["schema"], "tolp-manifest/1");
}

TEST_F(JsonNamesTest, TraceWritesValidJsonForTextThatIsNotShiftJis) {
  const std::string file = dir_.File("bytes.tlp");
  // A comment holding bytes that no code page reads, before a statement.
  ASSERT_TRUE(WriteFile(file, PresentationBuilder().Script("'\xFF\xFE\x80\ntc1 \\").Build()));
  const auto r = RunTolp({"trace", file, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::istringstream lines(r.out);
  int count = 0;
  // Each line of the trace must be a JSON value of its own. accept answers false instead of
  // throwing, so a bad line is printed and the rest are still checked.
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
  // Without this, a trace that wrote nothing would pass.
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace tolp::tool
