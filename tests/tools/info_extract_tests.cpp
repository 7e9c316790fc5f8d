// Tests of `tolp info` and `tolp extract` on a presentation built in code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/tools/tool_test_util.h"

namespace tolp::tool {
namespace {

using tolp::testing::Bytes;
using tolp::testing::GraphicsArchiveBuilder;
using tolp::testing::PlaneCodes;
using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::SoundArchiveBuilder;
using tolp::testing::TempDir;

// "; 読み込み" in code page 932, a byte that is none (0xFF), then the script.
const std::string kScript =
    "; \x93\xC7\x82\xDD\x8D\x9E\x82\xDD \xFF\n"
    "#1 box0,0,7,7,0,0,0,1\n"
    "#20 \\\n";
// The leading 3, the 30 and the 12 on the line starting with a dot come back from info as
// first_number, time_scale and mark_number. The string is 40 bytes long, and the offsets expected
// below are computed from its size, so it can be edited without recounting.
const std::string kHeader = "3 30\nfree text\n.  12 mark\nmore text\n.\n.\n";

// Sixteen colours whose first component climbs from base and wraps at 16, so Levels(5) starts at 5
// and its entry 11 is 0. Different bases let a test tell the two stored palettes apart.
std::array<std::array<std::uint8_t, 3>, 16> Levels(std::uint8_t base) {
  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  for (int j = 0; j < 16; ++j) levels[j] = {static_cast<std::uint8_t>((base + j) % 16), 0, 0};
  // Entry 1 is the same whatever the base, with three different components, so a swapped component
  // shows up. A test that must distinguish the palettes has to look at another entry, such as 0.
  levels[1] = {1, 2, 15};
  return levels;
}

// Builds one small presentation with two images, two palettes, a raw and an ADPCM sound and a
// two-label script, then writes it to a directory of the test's own. GoogleTest makes a new
// fixture object for each test, so output names such as "out" cannot clash between tests.
class InfoExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics_ =
        GraphicsArchiveBuilder()
            .Palette(Levels(0))
            // 8 x 4 at the top left: rows 0-2 get pixel 0 colour 1, the rest 0; row 3
            // is never painted and stays transparent.
            .Image(0, 0, 0, 3, PlaneCodes().Load(0xF, {0x80, 0, 0, 0}).Run(2).End())
            .Palette(Levels(5))
            .Image(12, 100, 10, 20, PlaneCodes().End(), tolp::testing::Record(2, "second.mag"))
            .Build();
    // The raw bytes are the two ends and the middle of the signed 8-bit range, which exposes a
    // wrong sign conversion. The two ADPCM bytes hold one sample in each four bits, hence four
    // samples.
    sounds_ = SoundArchiveBuilder().Raw({0x00, 0x7F, 0x80, 0xFF}).Adpcm({0x07, 0x0F}).End().Build();
    // The graphics chunk goes in before the sound chunk, and the tests rely on that order for
    // chunk indices and offsets.
    bytes_ = PresentationBuilder()
                 .Header(kHeader)
                 .Script(kScript)
                 .Chunk(graphics_)
                 .Chunk(sounds_)
                 .Build();
    file_ = dir_.File("demo.tlp");
    ASSERT_TRUE(tolp::testing::WriteFile(file_, bytes_));
  }

  // Gives the first match in the whole file, so the text searched for must not occur earlier than
  // the place meant. Text that is absent gives npos converted to an integer, not an error.
  std::uint64_t OffsetOf(const std::string& text) const {
    const std::string all(bytes_.begin(), bytes_.end());
    return all.find(text);
  }

  TempDir dir_;
  Bytes graphics_, sounds_, bytes_;
  std::string file_;
};

TEST_F(InfoExtractTest, JsonInfoListsHeaderChunksImagesPalettesSoundsAndLabels) {
  const auto r = RunTolp({"info", file_, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const auto d = nlohmann::json::parse(r.out);
  // The script begins 14 bytes after the start plus the header text, and the chunks follow the
  // script directly: 14 + 40 + 41 = 95.
  const std::uint64_t chunk_start = 14 + kHeader.size() + kScript.size();
  EXPECT_EQ(d["header"]["first_number"], 3);
  // The JSON library compares 3 and 3.0 as equal, so the line above would accept a floating-point
  // value; this one requires an integer.
  EXPECT_TRUE(d["header"]["first_number"].is_number_integer());
  EXPECT_EQ(d["header"]["time_scale"], 30.0);
  EXPECT_EQ(d["header"]["mark_number"], 12);
  // The text length leaves out the first 10 bytes of the file: 95 - 10 = 85.
  EXPECT_EQ(d["header"]["text_length"], chunk_start - 10);
  EXPECT_EQ(d["header"]["script_start"], 14 + kHeader.size());
  EXPECT_EQ(d["header"]["chunk_start"], chunk_start);
  ASSERT_EQ(d["chunks"].size(), 2u);
  EXPECT_EQ(d["chunks"][0]["offset"], chunk_start);
  EXPECT_EQ(d["chunks"][0]["type"], "A");
  EXPECT_EQ(d["chunks"][0]["length"], graphics_.size());
  // A chunk's length does not count its own 4-byte length field, so the next chunk starts 4 bytes
  // further on than the length alone suggests.
  EXPECT_EQ(d["chunks"][1]["offset"], chunk_start + 4 + graphics_.size());
  EXPECT_EQ(d["chunks"][1]["type"], "P");
  EXPECT_EQ(d["chunks"][1]["length"], sounds_.size());
  ASSERT_EQ(d["images"].size(), 2u);
  EXPECT_EQ(d["images"][0],
            nlohmann::json::parse(R"({"index":0,"kind":1,"left":0,"top":0,"right":7,"bottom":3})"));
  // Columns are 8 pixels wide: column 10 starts at x 80 and column 12 ends at 12 * 8 + 7 = 103.
  // The rows were given as 100 and 20 and are reported with the smaller as top.
  EXPECT_EQ(
      d["images"][1],
      nlohmann::json::parse(R"({"index":1,"kind":2,"left":80,"top":20,"right":103,"bottom":100})"));
  EXPECT_EQ(d["palettes"], 2);
  EXPECT_EQ(d["sounds"], nlohmann::json::parse(R"([{"index":0,"kind":"raw","samples":4},
                                                   {"index":1,"kind":"ADPCM","samples":4}])"));
  ASSERT_EQ(d["labels"].size(), 2u);
  EXPECT_EQ(d["labels"][0]["label"], 1);
  // A label's offset is that of the byte just after its number, so 2 is added for "#1" and 3 for
  // "#20".
  EXPECT_EQ(d["labels"][0]["offset"], OffsetOf("#1 ") + 2);
  EXPECT_EQ(d["labels"][1]["label"], 20);
  EXPECT_EQ(d["labels"][1]["offset"], OffsetOf("#20 ") + 3);
}

TEST_F(InfoExtractTest, TextInfoSaysTheSame) {
  const auto r = RunTolp({"info", file_});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // Only samples of the text are checked. Most end in a newline, so that a longer value, such as
  // 30.0 for 30, would not match.
  for (const std::string& line :
       std::vector<std::string>{"time_scale: 30\n", "mark_number: 12\n",
                                "type A  length " + std::to_string(graphics_.size()),
                                "   1  kind 2  left 80  top 20  right 103  bottom 100\n",
                                "palettes: 2\n", "    1  ADPCM  4 samples\n",
                                "  #20  offset " + std::to_string(OffsetOf("#20 ") + 3) + "\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST_F(InfoExtractTest, ExtractWritesIndexedImagesPalettesSoundsAndTheScript) {
  const std::string out = dir_.File("out");
  const auto r = RunTolp({"extract", file_, out});
  ASSERT_EQ(r.code, kExitOk) << r.err;

  const auto png = tolp::testing::ReadPng(out + "/images/0000.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(png.width, 8);
  EXPECT_EQ(png.height, 4);
  // Row y starts at index y * 8, so the painted pixels are 0, 8 and 16. Row 3 is indices 24 to 31
  // and holds 255, the index used for transparency.
  std::vector<std::uint8_t> expected(32, 0);
  for (int y = 0; y < 3; ++y) expected[y * 8] = 1;
  std::fill(expected.begin() + 24, expected.end(), 255);
  EXPECT_EQ(png.indices, expected);
  // A level v above zero becomes 16 * v + 15, so levels 1, 2 and 15 give 31, 47 and 255.
  EXPECT_EQ(png.palette.at(1), (std::array<std::uint8_t, 3>{31, 47, 255}));
  ASSERT_EQ(png.alpha.size(), 256u);
  EXPECT_EQ(png.alpha[255], 0);
  EXPECT_EQ(png.alpha[1], 255);
  // The second image's codes end at once, so nothing is painted and every pixel is transparent.
  // Its size counts both edges: 103 - 80 + 1 = 24 and 100 - 20 + 1 = 81.
  const auto second = tolp::testing::ReadPng(out + "/images/0001.png");
  EXPECT_EQ(second.width, 24);
  EXPECT_EQ(second.height, 81);
  EXPECT_TRUE(
      std::all_of(second.indices.begin(), second.indices.end(), [](auto v) { return v == 255; }));

  const auto palettes = nlohmann::json::parse(std::ifstream(out + "/palettes.json"));
  ASSERT_EQ(palettes.size(), 2u);
  EXPECT_EQ(palettes[0]["colours"][1]["levels"], nlohmann::json::parse("[1,2,15]"));
  EXPECT_EQ(palettes[0]["colours"][1]["rgb"], nlohmann::json::parse("[31,47,255]"));
  EXPECT_EQ(palettes[1]["colours"][0]["levels"], nlohmann::json::parse("[5,0,0]"));
  EXPECT_EQ(palettes[1]["colours"][0]["rgb"], nlohmann::json::parse("[95,0,0]"));

  const auto wav = tolp::testing::ReadWav(out + "/sounds/0000.wav");
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.rate, 15600);
  EXPECT_EQ(wav.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_U8);
  // Stored samples are signed while 8-bit WAV samples are unsigned, so each is shifted by 128:
  // 0x00 becomes 0x80 and 0x80 becomes 0x00.
  EXPECT_EQ(tolp::testing::WavDataBytes(out + "/sounds/0000.wav"), (Bytes{0x80, 0xFF, 0x00, 0x7F}));
  EXPECT_EQ(tolp::testing::WavDataBytes(out + "/sounds/0001.wav").size(), 4u);

  const auto text = tolp::testing::FileBytes(out + "/script.txt");
  // The Japanese text becomes UTF-8 and the stray 0xFF becomes U+FFFD (EF BF BD). Everything after
  // the first line is ASCII and must come through unchanged.
  const std::string expected_text =
      "; \xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF \xEF\xBF\xBD\n" +
      kScript.substr(kScript.find('\n') + 1);
  EXPECT_EQ(std::string(text.begin(), text.end()), expected_text);
  // Searching backwards from position 0 can match only at the start, so this warning must be the
  // first thing on standard error.
  EXPECT_EQ(
      r.err.rfind("tolp extract: warning: " + file_ + ": byte 0xFF at offset " +
                      std::to_string(OffsetOf("\xFF")) + " is not Shift-JIS; written as U+FFFD\n",
                  0),
      0u)
      << r.err;
  EXPECT_NE(
      r.err.find(file_ + ": does not come back exactly: script bytes that are not Shift-JIS\n"),
      std::string::npos)
      << r.err;
}

TEST_F(InfoExtractTest, ThePaletteOptionChoosesTheColours) {
  const std::string out = dir_.File("p1");
  ASSERT_EQ(RunTolp({"extract", file_, out, "--palette", "1"}).code, kExitOk);
  // Entry 0 is level 5 in palette 1, which gives 95, but level 0 in palette 0. The pixel indices
  // stay the same; only the colours they refer to change.
  const auto png = tolp::testing::ReadPng(out + "/images/0000.png");
  EXPECT_EQ(png.palette.at(0), (std::array<std::uint8_t, 3>{95, 0, 0}));
  EXPECT_EQ(png.indices[0], 1);

  // Palettes are numbered from 0, so with two stored, 2 is the first number out of range and
  // counts as a usage error.
  const auto r = RunTolp({"extract", file_, dir_.File("p2"), "--palette", "2"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("--palette 2: the file stores 2 palette(s)"), std::string::npos) << r.err;
}

TEST_F(InfoExtractTest, ADirectoryThatCannotBeMadeIsAnOutputError) {
  // A regular file stands where the parent directory would have to be, so creating "plain/out"
  // must fail even for a privileged user.
  ASSERT_TRUE(tolp::testing::WriteFile(dir_.File("plain"), Bytes{'x'}));
  const auto r = RunTolp({"extract", file_, dir_.File("plain/out")});
  EXPECT_EQ(r.code, kExitIo);
  EXPECT_NE(r.err.find(dir_.File("plain/out") + ": cannot create directory"), std::string::npos)
      << r.err;
}

// A file cut short still loads (the chunk running past its end is cut there, and the records in
// it); the tool says so.
TEST(LoadWarnings, ACutChunkIsReportedByInfoAndRender) {
  tolp::testing::TempDir dir;
  tolp::testing::Bytes bytes =
      tolp::testing::PresentationBuilder()
          .Script("pc 0 \\")
          .Chunk(
              tolp::testing::SoundArchiveBuilder().Raw(tolp::testing::Bytes(400, 3)).End().Build())
          .Build();
  // The chunk's length field still states the full size, so the file now ends 100 bytes before the
  // chunk does, inside the sound's 400 bytes.
  bytes.resize(bytes.size() - 100);
  const std::string file = dir.File("cut.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(file, bytes));
  const auto json = tolp::testing::RunTolp({"info", file, "--json"});
  ASSERT_EQ(json.code, kExitOk) << json.err;
  const auto d = nlohmann::json::parse(json.out);
  // The chunk, and the sound record in it, both cut.
  ASSERT_EQ(d["warnings"].size(), 2u);
  EXPECT_NE(d["warnings"][0].get<std::string>().find("but the file holds only"), std::string::npos);
  EXPECT_NE(d["warnings"][1].get<std::string>().find("sound 0 (the record at offset"),
            std::string::npos);
  EXPECT_NE(d["warnings"][1].get<std::string>().find("declares 400 bytes"), std::string::npos);
  EXPECT_EQ(d["chunks"][0]["available"].get<std::uint64_t>() + 100,
            d["chunks"][0]["length"].get<std::uint64_t>());
  EXPECT_NE(json.err.find("tolp info: warning: "), std::string::npos);
  // The warning must appear even with --quiet, and it does not change the exit code.
  const auto render = tolp::testing::RunTolp({"render", file, "-o", dir.File("a.wav"), "--quiet"});
  EXPECT_EQ(render.code, kExitOk);
  EXPECT_NE(render.err.find("tolp render: warning: "), std::string::npos) << render.err;
}

// An image record whose declared data runs past its chunk's end loads (its codes are read up to
// the end code, within the chunk); the tool says so, with the record's place in the file.
TEST(LoadWarnings, AnImageRecordCutByItsChunksEndIsReported) {
  tolp::testing::TempDir dir;
  tolp::testing::GraphicsArchiveBuilder archive;
  // The record declares 500 bytes of data but carries one.
  archive.Image(0, 0, 0, 0, tolp::testing::Bytes{0x0F}, tolp::testing::Record(1, "a.mag", 500));
  const std::string file = dir.File("cut_image.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(
      file, tolp::testing::PresentationBuilder().Script("\\").Chunk(archive.Build()).Build()));
  const auto json = tolp::testing::RunTolp({"info", file, "--json"});
  ASSERT_EQ(json.code, kExitOk) << json.err;
  const auto d = nlohmann::json::parse(json.out);
  // The chunk itself is complete, so only the record is reported, unlike the cut file above, which
  // gives two warnings.
  ASSERT_EQ(d["warnings"].size(), 1u) << d.dump();
  // The record follows the chunk's length field (4 bytes) and the archive's 40-byte header.
  const std::uint64_t record = d["chunks"][0]["offset"].get<std::uint64_t>() + 4 + 40;
  EXPECT_EQ(d["warnings"][0].get<std::string>(),
            "image 0 (the record at offset " + std::to_string(record) +
                ") declares 500 bytes of data but its chunk holds only 1 (it is cut there)");
}

TEST(ExtractDirectory, AnEarlierExtractIsReplacedOnlyWithForce) {
  tolp::testing::TempDir dir;
  const std::string file = dir.File("p.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(
      file, tolp::testing::PresentationBuilder().Script("tc1 \\").Build()));
  const std::string out = dir.File("out");
  ASSERT_EQ(tolp::testing::RunTolp({"extract", file, out}).code, kExitOk);
  const auto again = tolp::testing::RunTolp({"extract", file, out});
  EXPECT_EQ(again.code, kExitIo);
  EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
  EXPECT_EQ(tolp::testing::RunTolp({"extract", file, out, "--force"}).code, kExitOk);
  EXPECT_TRUE(std::filesystem::exists(out + "/presentation.json"));
  // A file that extract did not write makes even --force refuse, and the message names it. This
  // step comes last because the file would also block the replacement tested above.
  ASSERT_TRUE(tolp::testing::WriteFile(out + "/mine.txt", tolp::testing::Bytes{'x'}));
  const auto foreign = tolp::testing::RunTolp({"extract", file, out, "--force"});
  EXPECT_EQ(foreign.code, kExitIo);
  EXPECT_NE(foreign.err.find("mine.txt"), std::string::npos) << foreign.err;
}

}  // namespace
}  // namespace tolp::tool
