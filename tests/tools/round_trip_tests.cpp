// Extract, then pack what extract wrote, then render both files: every presentation the tests
// build whose script ends before its chunks plays the same, frame for frame and sample for
// sample; for the others extract says what does not come back. Also: an extract stopped by a
// signal leaves no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/tools/round_trip_corpus.h"
#include "tests/tools/tool_test_util.h"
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
namespace fs = std::filesystem;

constexpr const char* kNotExact = "does not come back exactly";

std::array<std::array<std::uint8_t, 3>, 16> Ramp(std::uint8_t shift) {
  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  for (std::uint8_t j = 0; j < 16; ++j) {
    levels[j] = {std::uint8_t((j + shift) % 16), std::uint8_t(15 - j), std::uint8_t(j / 2)};
  }
  return levels;
}

// Shapes of file that the other tests' fixtures do not have: two graphics archives with 16- and
// 32-byte names and a transparent group, raw and ADPCM sounds in two archives, a time scale with
// a fraction, labels, loops, page flips and sounds played while the frames change.
const bool kRegistered = [] {
  const std::string script =
      "count 25\npal0\n[4\n d0\n d1,2,10\n pcm0\n pcm1,2.\n t5c\n pd1\n pw1\n d2\n pal1,50\n t5c\n "
      "pd0\n pw0\n]\nps255\n#9 \\\n";
  const Bytes graphics1 =
      GraphicsArchiveBuilder()
          .Palette(Ramp(0))
          .Image(2, 10, 5, 40,
                 PlaneCodes().Skip(802).Load(0xF, {0xF0, 0x0F, 0xAA, 0x55}).Run(20).End())
          .Build();
  const Bytes graphics2 =
      GraphicsArchiveBuilder()
          .Palette(Ramp(7))
          .Image(10, 100, 13, 130,
                 PlaneCodes()
                     .Skip(8010)
                     .Load(0x3, {0xFF, 0x00})
                     .Run(10)
                     .Skip(8011)
                     .Load(0xC, {0x81, 0x18})
                     .Run(8)
                     .End(),
                 testing::Record(2, "a-longer-name-than-fifteen.mag"))
          .Image(0, 0, 0, 7, PlaneCodes().Load(0xF, {0x80, 0x40, 0x20, 0x10}).Run(7).End(),
                 testing::Record(1, "dot.mag"))
          .Build();
  std::vector<std::uint8_t> codes(3000);
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = std::uint8_t((i * 5 + i / 7) % 16);
  const Bytes sounds1 =
      SoundArchiveBuilder().Raw(Bytes(4000, 0x40)).AdpcmCodes(codes).End().Build();
  const Bytes sounds2 = SoundArchiveBuilder().AdpcmCodes(codes).End().Build();
  testing::RegisterForRoundTrip(
      "round_trip.shapes",
      PresentationBuilder()
          .Header("7 12.5\r\nTitle\r\n.3\r\nSecond block\r\n.\r\nThird\r\n.\r\n")
          .Script(script)
          .Chunk(sounds1)
          .Chunk(graphics1)
          .Chunk(graphics2)
          .Chunk(sounds2)
          .Build());
  // Palette levels above 15 (the record stores a byte each; the display shows level v as
  // (v x 16 + 15) modulo 256): extract writes the stored bytes and pack takes them back.
  std::array<std::array<std::uint8_t, 3>, 16> bytes_above_15 = Ramp(3);
  bytes_above_15[1] = {16, 200, 255};
  bytes_above_15[9] = {31, 15, 128};
  testing::RegisterForRoundTrip(
      "round_trip.palette_levels_above_15",
      PresentationBuilder()
          .Script("pal0 d0 t5 \\")
          .Chunk(
              GraphicsArchiveBuilder()
                  .Palette(bytes_above_15)
                  .Image(0, 0, 9, 9, PlaneCodes().Load(0xF, {0x55, 0x0F, 0xF0, 0x33}).Run(8).End())
                  .Build())
          .Build());
  // A script without its halt runs on into the chunks: it cannot come back exactly.
  testing::RegisterForRoundTrip(
      "round_trip.runs_into_chunks",
      PresentationBuilder().Script("pal0 d0 t1\n").Chunk(graphics1).Build());
  return true;
}();

std::vector<testing::CorpusFile> AllPresentations() {
  std::vector<testing::CorpusFile> files = testing::RoundTripCorpus();
  files.push_back({"demo", testing::FileBytes(TOLP_BUILD_DIR "/demo.tlp")});
  // The whole-file seeds of the load fuzzer, written from the test builders' fixtures.
  for (const auto& e : fs::directory_iterator(TOLP_SOURCE_DIR "/fuzz/corpus/load_fuzz")) {
    files.push_back({"load_fuzz." + e.path().filename().string(), testing::FileBytes(e.path())});
  }
  return files;
}

/// Every file of a render directory, by name.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> RenderedFiles(
    const std::string& dir) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files.emplace_back(e.path().filename().string(), testing::FileBytes(e.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RoundTrip, EveryBuiltPresentationThatQualifiesPlaysTheSameAfterExtractAndPack) {
  int identical = 0, reported = 0;
  std::string reported_names;
  std::vector<std::string> same_names;
  for (const testing::CorpusFile& f : AllPresentations()) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    const std::string original = dir.File("original.tlp");
    ASSERT_TRUE(testing::WriteFile(original, f.bytes));
    const testing::ToolResult extracted = RunTolp({"extract", original, dir.File("src")});
    ASSERT_EQ(extracted.code, kExitOk) << extracted.err;
    if (extracted.err.find(kNotExact) != std::string::npos) {
      ++reported;
      reported_names += " " + f.name;
      continue;
    }
    const testing::ToolResult packed =
        RunTolp({"pack", dir.File("src"), "-o", dir.File("again.tlp")});
    ASSERT_EQ(packed.code, kExitOk) << packed.err;
    for (const char* which : {"original", "again"}) {
      const testing::ToolResult r =
          RunTolp({"render", dir.File(std::string(which) + ".tlp"), "-o", dir.File(which),
                   "--seconds", "4", "--fps", "10", "--quiet"});
      ASSERT_EQ(r.code, kExitOk) << which << ": " << r.err;
    }
    const auto want = RenderedFiles(dir.File("original"));
    const auto got = RenderedFiles(dir.File("again"));
    ASSERT_EQ(got.size(), want.size());
    bool same = true;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first);
      EXPECT_TRUE(got[i].second == want[i].second) << want[i].first;
      same = same && got[i].second == want[i].second;
    }
    identical += same ? 1 : 0;
    if (same) same_names.push_back(f.name);
  }
  std::printf(
      "round trip: %d presentations play the same after extract and pack; %d reported as "
      "not coming back exactly:%s\n",
      identical, reported, reported_names.c_str());
  // The files with the most to carry over are among them.
  for (const char* name : {"demo", "round_trip.shapes", "round_trip.palette_levels_above_15",
                           "load_fuzz.two_of_each", "load_fuzz.header_variants"}) {
    EXPECT_NE(std::find(same_names.begin(), same_names.end(), name), same_names.end()) << name;
  }
}

TEST(RoundTrip, ExtractSaysWhatCannotComeBack) {
  TempDir dir;
  for (const testing::CorpusFile& f : testing::RoundTripCorpus()) {
    if (f.name != "round_trip.runs_into_chunks") continue;
    ASSERT_TRUE(testing::WriteFile(dir.File("x.tlp"), f.bytes));
    const testing::ToolResult r = RunTolp({"extract", dir.File("x.tlp"), dir.File("src")});
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_NE(
        r.err.find(std::string(kNotExact) +
                   ": the script reaches into the chunk data: the script can run off its end"),
        std::string::npos)
        << r.err;
  }
}

// A SIGTERM while extract writes its images: the process ends by the signal, and nothing of it
// is left behind: no OUT, no temporary directory or file.
TEST(ExtractInterrupt, ATerminatedExtractLeavesNoTemporaryFile) {
  TempDir dir;
  GraphicsArchiveBuilder archive;
  archive.Palette(Ramp(0));
  for (int i = 0; i < 2000; ++i) {
    archive.Image(0, 0, 79, 39,
                  PlaneCodes().Load(0xF, {std::uint8_t(i), 0x0F, 0xF0, 0x33}).Run(40).End());
  }
  const std::string file = dir.File("many.tlp");
  ASSERT_TRUE(testing::WriteFile(
      file, PresentationBuilder().Script("\\\n").Chunk(archive.Build()).Build()));
  const std::string out = dir.File("out");
  const std::string tolp = std::string(TOLP_BUILD_DIR) + "/tolp";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(tolp.c_str(), "tolp", "extract", file.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The extract writes into a directory beside OUT that takes OUT's place only at the end.
  const auto being_written = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp-") != std::string::npos && fs::exists(e.path() / "images/0000.png")) {
        return true;
      }
    }
    return false;
  };
  bool writing = false;
  for (int i = 0; i < 2000 && !writing; ++i) {
    writing = being_written();
    if (!writing) ::usleep(2000);
  }
  EXPECT_TRUE(writing);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // Nothing of the interrupted extract is left: neither OUT nor anything temporary beside it.
  std::vector<std::string> temporaries;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) {
      temporaries.push_back(e.path().string());
    }
  }
  EXPECT_TRUE(temporaries.empty()) << temporaries.front();
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tolp::tool
