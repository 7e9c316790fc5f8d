// Regression tests built from the inputs that found faults (fuzzing, sanitizer runs, probes).
// Each comment names the fault and the input that found it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/runtime/loader.h"
#include "tests/support/presentation_builder.h"

namespace tolp {
namespace {

// Found by a probe under AddressSanitizer: a directory given as the presentation opens for
// reading, and the size found by seeking to its end is 2^63 - 1, for which the loader asks the
// allocator (AddressSanitizer: allocation-size-too-big in ReadWholeFile, loader.cpp). The load
// must fail as an unreadable file, without that allocation: the loader now refuses any name that
// is not a regular file before it opens it.
TEST(Regression, ADirectoryIsRefusedAsAFileThatCannotBeRead) {
  testing::TempDir dir;
  auto wa = CreateWorkArea();
  wa->file.file_name = dir.path();
  EXPECT_EQ(PreparePresentation(*wa), 0);
  EXPECT_EQ(wa->file.diagnostic.reason.find("out of memory"), std::string::npos)
      << wa->file.diagnostic.reason;
  EXPECT_EQ(wa->file.script_text, nullptr);
}

// Found by the hostile-file round: a FIFO given as the presentation blocked the open until a
// writer came, freezing the player's window thread from its menu's load. The loader opens
// without blocking and refuses what is not a regular file on the open file itself.
TEST(Regression, AFifoIsRefusedWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const std::string fifo = dir.File("pipe.tlp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto wa = CreateWorkArea();
  wa->file.file_name = fifo;
  EXPECT_EQ(PreparePresentation(*wa), 0);
  EXPECT_EQ(wa->file.diagnostic.reason, "not a regular file");
  EXPECT_EQ(wa->file.script_text, nullptr);
}

// Found by the same round: a 4 GB sparse file was read whole (26 s, 8.4 GB) before its first
// bytes were checked. Its size alone refuses it now, before anything is allocated or read.
TEST(Regression, AFileLargerThanAnyPresentationIsRefusedFromItsSize) {
  testing::TempDir dir;
  const std::string path = dir.File("big.tlp");
  ASSERT_TRUE(testing::WriteFile(path, testing::PresentationBuilder().Script("\\").Build()));
  ASSERT_EQ(::truncate(path.c_str(), off_t{4} << 30), 0);
  auto wa = CreateWorkArea();
  wa->file.file_name = path;
  EXPECT_EQ(PreparePresentation(*wa), 0);
  EXPECT_EQ(wa->file.diagnostic.reason,
            "the file has 4294967296 bytes; a presentation has at most 268435456");
  EXPECT_EQ(wa->file.script_text, nullptr);
}

}  // namespace
}  // namespace tolp
