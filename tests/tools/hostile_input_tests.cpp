// The tool on hostile inputs: names that are not UTF-8, files too large to be presentations,
// FIFOs, outputs that cannot be written, and files of many full-canvas images.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/kernel/file_read.h"
#include "tests/support/hostile_files.h"
#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"

namespace tolp::tool {
namespace {

using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;

// A file of `size` bytes that begins like a presentation and holds no data beyond that (sparse:
// nothing is written, so a size of gigabytes costs nothing).
std::string SparsePresentation(const TempDir& dir, std::uint64_t size) {
  const std::string path = dir.File("big.tlp");
  EXPECT_TRUE(tolp::testing::WriteFile(path, PresentationBuilder().Script("\\").Build()));
  EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  return path;
}

TEST(HostileInput, JsonInfoOnAFileNameThatIsNotUtf8) {
  TempDir dir;
  const std::string path = dir.File("show\xFF\xFE.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(path, PresentationBuilder().Script("#1 \\").Build()));
  const auto r = RunTolp({"info", path, "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const auto d = nlohmann::json::parse(r.out);
  EXPECT_EQ(d["file"], dir.path() + "/show\xEF\xBF\xBD\xEF\xBF\xBD.tlp");  // U+FFFD twice
  EXPECT_EQ(d["labels"].size(), 1u);
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the file, "#" for the output directory
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Args(const CommandCase& c, const std::string& file,
                              const std::string& out) {
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "@" ? file : (a == "#" ? out : a));
  return args;
}

class EveryReadingCommand : public ::testing::TestWithParam<CommandCase> {};

// Refused from the size alone, before anything is read: the 4 GiB file would otherwise be read
// (and copied) whole before its first bytes were looked at.
TEST_P(EveryReadingCommand, RefusesAFileLargerThanAnyPresentation) {
  TempDir dir;
  for (const std::uint64_t size : {kernel::kMaxPresentationBytes + 1, std::uint64_t{4} << 30}) {
    const std::string file = SparsePresentation(dir, size);
    const auto r = RunTolp(Args(GetParam(), file, dir.File("out")));
    EXPECT_EQ(r.code, kExitBadPresentation) << r.err;
    EXPECT_NE(r.err.find(file + ": not a presentation: the file has " + std::to_string(size) +
                         " bytes; a presentation has at most 268435456"),
              std::string::npos)
        << r.err;
  }
}

// A FIFO without a writer would block the open; it is refused at once instead.
TEST_P(EveryReadingCommand, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.tlp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto r = RunTolp(Args(GetParam(), fifo, dir.File("out")));
  EXPECT_EQ(r.code, kExitIo);
  EXPECT_NE(r.err.find(fifo + ": cannot read: not a regular file (a FIFO)"), std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EveryReadingCommand,
    ::testing::Values(CommandCase{"Info", {"info", "@"}},
                      CommandCase{"InfoJson", {"info", "@", "--json"}},
                      CommandCase{"Extract", {"extract", "@", "#"}},
                      CommandCase{"Render", {"render", "@", "-o", "#.wav", "--seconds", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Run as a process, since its standard output must be /dev/full.
TEST(HostileInput, InfoToAFullDeviceSaysWhyAndExits3) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string file = dir.File("show.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(file, PresentationBuilder().Script("#1 \\").Build()));
  const std::string err = dir.File("err.txt");
  for (const char* json : {"", " --json"}) {
    const std::string command =
        std::string(TOLP_BUILD_DIR) + "/tolp info " + file + json + " >/dev/full 2>" + err;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitIo) << json;
    const auto bytes = tolp::testing::FileBytes(err);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, "tolp info: cannot write the output: No space left on device\n") << json;
  }
}

// Under an address-space limit of about 150 MB, a 200 MiB file (within the size limit) cannot
// be held: a resource failure, exit 3 with the reason, never an abort. Run as a process, since
// the limit is the process's.
TEST(HostileInput, AFileThatDoesNotFitInMemoryIsAResourceFailure) {
  TempDir dir;
  const std::string file = SparsePresentation(dir, std::uint64_t{200} << 20);
  const std::string err = dir.File("err.txt");
  const std::string command = "ulimit -v 150000 && exec " + std::string(TOLP_BUILD_DIR) +
                              "/tolp info " + file + " >/dev/null 2>" + err;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitIo);
  const auto bytes = tolp::testing::FileBytes(err);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "tolp info: " + file + ": cannot read: out of memory for the file\n");
}

// 4,096 empty records of the whole canvas are 110 KB of file; decoded at load they took 1.2 GB.
// Now info decodes none, and extract writes each image from a decode of its own.
TEST(HostileInput, ManyFullCanvasImagesAreListedAndExtractedOneAtATime) {
  TempDir dir;
  const std::string file = dir.File("images.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(file, tolp::testing::ManyFullCanvasImages(300)));
  const auto info = RunTolp({"info", file, "--json"});
  ASSERT_EQ(info.code, kExitOk) << info.err;
  const auto d = nlohmann::json::parse(info.out);
  ASSERT_EQ(d["images"].size(), 300u);
  EXPECT_EQ(d["images"][299]["right"], 639);
  EXPECT_EQ(d["images"][299]["bottom"], 479);

  const auto extract = RunTolp({"extract", file, dir.File("out")});
  ASSERT_EQ(extract.code, kExitOk) << extract.err;
  for (const char* name : {"0000.png", "0299.png"}) {
    const auto png = tolp::testing::ReadPng(dir.File("out/images/") + name);
    ASSERT_TRUE(png.ok) << name;
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 480);
    EXPECT_EQ(png.At(0, 0), 255);
    EXPECT_EQ(png.At(639, 479), 255);
  }
}

}  // namespace
}  // namespace tolp::tool
