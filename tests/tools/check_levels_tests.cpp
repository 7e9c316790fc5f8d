// `tolp check`'s levels: what is no presentation at all, a damaged presentation, a valid one,
// and one checked against its metadata (--expect); files that must not be read whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/sha256.h"

namespace tolp::tool {
namespace {

using testing::Bytes;
using testing::PresentationBuilder;
using testing::RunTolp;
using testing::TempDir;

const std::string kDemo = TOLP_BUILD_DIR "/demo.tlp";

// Parsing with exceptions off turns output that is not JSON into a discarded value, which is no
// object, so callers can test for that instead of catching. `code` is set before parsing and holds
// in either case.
nlohmann::json CheckJson(const std::vector<std::string>& args, int& code) {
  std::vector<std::string> all{"check", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  const testing::ToolResult r = RunTolp(all);
  code = r.code;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// `make` is a function and not the bytes, so the files are read when a test runs, not while the
// table is set up before main.
struct AnswerCase {
  const char* name;
  Bytes (*make)();
  int code;
  const char* answer;
  const char* kind;
};

Bytes DemoBytes() { return testing::FileBytes(kDemo); }
// Keeps the first two thirds, so the signature survives and the damage lies further on: 3000 bytes
// would become 2000.
Bytes CutDemo() {
  Bytes b = DemoBytes();
  b.resize(b.size() * 2 / 3);
  return b;
}
// The first mark is whole and the second breaks off after two bytes; that still has to count as a
// damaged presentation and not as a foreign file.
Bytes DemoCutInItsHeader() {
  Bytes b = DemoBytes();
  b.resize(12);  // "TLP", then the text length, then "TO"
  return b;
}
Bytes Png() { return testing::FileBytes(TOLP_SOURCE_DIR "/examples/demo/title.png"); }
Bytes Empty() { return {}; }
Bytes FirstMarkOnly() {
  Bytes b = PresentationBuilder().Script("\\\n").Build();
  // Offset 10 is where the second mark starts, behind the text length; the first mark stays
  // intact.
  b[10] = 'X';
  return b;
}
Bytes SecondMarkOnly() {
  Bytes b = PresentationBuilder().Script("\\\n").Build();
  // Spoils the first mark and leaves the second, the mirror image of the case above.
  b[0] = 'X';
  return b;
}
Bytes TextLengthPastTheEnd() {
  Bytes b = PresentationBuilder().Script("\\\n").Build();
  // As the high byte of the length, 0x7F adds 0x7F * 256 = 32512 bytes.
  b[9] = 0x7F;  // the text would end some 32 KB after the file
  return b;
}

// Either mark alone is enough to make a file a damaged presentation; without both it is none at
// all, with another exit code and kind.
const AnswerCase kAnswers[] = {
    {"Demo", DemoBytes, kExitOk, "well-formed, valid", "presentation"},
    {"CutDemo", CutDemo, kExitBadPresentation, "a damaged presentation", "presentation"},
    {"CutInItsHeader", DemoCutInItsHeader, kExitBadPresentation, "a damaged presentation",
     "presentation"},
    {"FirstMarkOnly", FirstMarkOnly, kExitBadPresentation, "a damaged presentation",
     "presentation"},
    {"SecondMarkOnly", SecondMarkOnly, kExitBadPresentation, "a damaged presentation",
     "presentation"},
    {"TextLengthPastTheEnd", TextLengthPastTheEnd, kExitBadPresentation, "a damaged presentation",
     "presentation"},
    {"Png", Png, kExitNotPresentation, "not a presentation: no signature", "none"},
    {"Empty", Empty, kExitNotPresentation, "not a presentation: no signature", "none"},
};

class CheckAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CheckAnswers, TheLevelAndTheExitCode) {
  const AnswerCase& c = GetParam();
  TempDir dir;
  // Named .tlp: the name alone never makes a file a presentation.
  const std::string file = dir.File("case.tlp");
  ASSERT_TRUE(testing::WriteFile(file, c.make()));
  int code = -1;
  const nlohmann::json j = CheckJson({file}, code);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(j["schema"], "tolp-check/1");
  // One file was passed, so its result is the first and only entry.
  const nlohmann::json& f = j["files"][0];
  EXPECT_EQ(f["answer"], c.answer) << f.dump(1);
  EXPECT_EQ(f["kind"], c.kind);
  EXPECT_EQ(f["exit_code"], c.code);
  const bool valid = c.code == kExitOk;
  // The two levels have three states: null where the question does not arise, false for a damaged
  // file, true for a valid one. A reader of the JSON must not take null for false.
  if (c.code == kExitNotPresentation) {
    EXPECT_TRUE(f["well_formed"].is_null() && f["valid"].is_null());
  } else {
    EXPECT_EQ(f["well_formed"], valid);
    EXPECT_EQ(f["valid"], valid);
  }
  // Every finding of a damaged file's structure names where it is.
  for (const auto& finding : f["findings"]) {
    if (finding["level"] == "well-formed") {
      // Findings of other levels are not held to this, hence the test of the level first.
      EXPECT_TRUE(finding["offset"].is_number());
    }
  }
  if (c.code == kExitBadPresentation) {
    EXPECT_FALSE(f["findings"].empty());
    // The structural finding comes first, ahead of any that may follow from it.
    EXPECT_EQ(f["findings"][0]["level"], "well-formed");
  }
  // The text form gives the same exit code.
  EXPECT_EQ(RunTolp({"check", file}).code, c.code);
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, CheckAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckLevels, TheWorstFileDecidesTheExitCode) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteFile(dir.File("cut.tlp"), CutDemo()));
  ASSERT_TRUE(testing::WriteFile(dir.File("empty"), Empty()));
  // The three runs form a chain: a damaged file outweighs a valid one, no presentation outweighs a
  // damaged one, and a file that cannot be read outweighs that. The worse file stands last each
  // time, so the first file's result must not settle the code.
  EXPECT_EQ(RunTolp({"check", kDemo, dir.File("cut.tlp")}).code, kExitBadPresentation);
  EXPECT_EQ(RunTolp({"check", dir.File("cut.tlp"), dir.File("empty")}).code, kExitNotPresentation);
  EXPECT_EQ(RunTolp({"check", dir.File("empty"), dir.File("missing.tlp")}).code, kExitIo);
}

// A FIFO without a writer answers at once, and a file far larger than any
// presentation or script is judged by its size, not read.
TEST(CheckLevels, AFifoAndAHugeSparseFileAreNotRead) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.tlp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::ToolResult r = RunTolp({"check", fifo});
  // An input of the wrong type counts as one that cannot be read, not as one without a signature.
  EXPECT_EQ(r.code, kExitIo);
  EXPECT_NE(r.err.find("not a regular file (a FIFO)"), std::string::npos) << r.err;

  // The content starts like a script, and the two names show that the extension does not change
  // the answer.
  for (const char* name : {"huge.txt", "huge.tlp"}) {
    const std::string huge = dir.File(name);
    { std::ofstream(huge) << "t1\n"; }
    // 3 << 30 is 3221225472 bytes, too much for an int, hence the wide type. The added length is a
    // hole that takes up next to no disk space.
    std::filesystem::resize_file(huge, std::uintmax_t{3} << 30);
    r = RunTolp({"check", "--json", huge});
    EXPECT_EQ(r.code, kExitNotPresentation) << r.out << r.err;
  }
  // With the signature, the size limit of a presentation.
  const std::string big = dir.File("big.tlp");
  ASSERT_TRUE(testing::WriteFile(big, PresentationBuilder().Script("\\\n").Build()));
  std::filesystem::resize_file(big, std::uintmax_t{3} << 30);
  r = RunTolp({"check", "--json", big});
  // The same size as above, but the signature makes it a damaged presentation instead of none.
  EXPECT_EQ(r.code, kExitBadPresentation) << r.out << r.err;
  // 268435456 is 2^28, or 256 MiB; the file is twelve times as large.
  EXPECT_NE(r.out.find("a presentation has at most 268435456"), std::string::npos) << r.out;
}

TEST(CheckLevels, ConsistentWithWhatTheMetadataSays) {
  TempDir dir;
  const Bytes demo = DemoBytes();
  const std::string sha =
      Sha256Hex(std::string_view(reinterpret_cast<const char*>(demo.data()), demo.size()));
  const testing::ToolResult info = RunTolp({"info", "--json", kDemo});
  const nlohmann::json d = nlohmann::json::parse(info.out);
  // Built from what `tolp info` reports, so the test still holds when the demo's contents change.
  // Images and sounds are compared as counts, while the palettes value is passed on as it is.
  nlohmann::json expect = {{"schema", "tolp-expect/1"},
                           {"sha256", sha},
                           {"size", demo.size()},
                           {"images", d["images"].size()},
                           {"palettes", d["palettes"]},
                           {"sounds", d["sounds"].size()},
                           {"first_number", d["header"]["first_number"]},
                           {"time_scale", d["header"]["time_scale"]}};
  std::ofstream(dir.File("right.json")) << expect.dump();
  int code = -1;
  nlohmann::json j = CheckJson({"--expect", dir.File("right.json"), kDemo}, code);
  EXPECT_EQ(code, kExitOk) << j.dump(1);
  EXPECT_EQ(j["files"][0]["consistent"], true);
  EXPECT_EQ(j["files"][0]["answer"], "well-formed, valid, consistent");

  // Every field that disagrees is named.
  expect["sha256"] = std::string(64, '0');
  expect["size"] = 5;
  expect["sounds"] = 99;
  expect["time_scale"] = 1.5;
  // Not in the first file: a field is compared once it is given.
  expect["duration"] = 1;
  std::ofstream(dir.File("wrong.json")) << expect.dump();
  j = CheckJson({"--expect", dir.File("wrong.json"), kDemo}, code);
  EXPECT_EQ(code, kExitInconsistent);
  const nlohmann::json& f = j["files"][0];
  EXPECT_EQ(f["consistent"], false);
  // Disagreeing with the metadata does not make the presentation itself invalid.
  EXPECT_EQ(f["valid"], true);
  std::string fields;
  for (const auto& finding : f["findings"]) {
    EXPECT_EQ(finding["level"], "consistent");
    const std::string text = finding["text"];
    // A finding's text starts with the field's name and a colon; the part before the colon is
    // collected.
    fields += text.substr(0, text.find(':')) + " ";
  }
  // Compares the order as well as the names. The unchanged fields, such as images and palettes,
  // must not appear.
  EXPECT_EQ(fields, "size sha256 sounds time_scale duration ");
}

TEST(CheckLevels, TheDurationIsWhereTheScriptHalts) {
  TempDir dir;
  const std::string file = dir.File("two.tlp");
  // Time scale 50: "tc100" waits 100 / 50 = 2 s.
  ASSERT_TRUE(testing::WriteFile(
      file, PresentationBuilder().TimeScale("50").Script("tc100\n\\\n").Build()));
  // Against the real 2 s, a difference of 0.009 s is let through and one of 0.5 s is not.
  for (const auto& [duration, code] :
       {std::pair{2.0, kExitOk}, std::pair{2.009, kExitOk}, std::pair{2.5, kExitInconsistent}}) {
    // Holds a duration and nothing else, so the other fields, the schema included, may be left
    // out.
    std::ofstream(dir.File("e.json")) << nlohmann::json{{"duration", duration}}.dump();
    EXPECT_EQ(RunTolp({"check", "--expect", dir.File("e.json"), file}).code, code) << duration;
  }
}

TEST(CheckLevels, AnExpectFileThatDoesNotReadRightIsAUsageError) {
  TempDir dir;
  // In order: no object, an unknown field, a negative size, a digest that is too short, an unknown
  // schema, and broken JSON. None may be passed over in silence, or a misspelt field would look
  // like a check that succeeded.
  for (const char* text : {"[]", "{\"colour\": 1}", "{\"size\": -1}", "{\"sha256\": \"ab\"}",
                           "{\"schema\": \"tolp-expect/9\"}", "{"}) {
    std::ofstream(dir.File("e.json")) << text;
    const testing::ToolResult r = RunTolp({"check", "--expect", dir.File("e.json"), kDemo});
    EXPECT_EQ(r.code, kExitUsage) << text;
    // The message must name the option, since the presentation given beside it is in order.
    EXPECT_NE(r.err.find("--expect"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tolp::tool
