// Regression tests built from the inputs that found faults (fuzzing, sanitizer runs, probes).
// Each comment names the fault and the input that found it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/runtime/loader.h"
#include "engine/runtime/playback.h"
#include "tests/support/presentation_builder.h"

namespace tolp {
namespace {

// Found by the C face's fuzzer (capi_fuzz, input AwAQAAECDwMAECdAABAnQAAQJ0A= in base64): the
// clock moved on its own (tolp_run_clock_to) through the second a newly opened stream settles
// left the settling undone, so that the first statement ran a second late and the count of
// samples mixed started again from 0 when it did. Moving the clock through it now settles the
// stream at script time 0, as an advance does.
TEST(Regression, MovingTheClockThroughTheSettlingSecondRunsTheFirstStatementOnTime) {
  const testing::Bytes file = testing::PresentationBuilder().Script("=@1,1 \\").Build();
  Playback p{Playback::Settings{}};
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::copy(file.begin(), file.end(), data.get());
  ASSERT_EQ(p.LoadBytes(std::move(data), file.size()), 1);
  ASSERT_LT(p.now_us(), 0);
  // A 10-minute run of the same fuzzer then found the count going down from the settling
  // second's silence to 0 at script time 0: nothing is counted before script time 0.
  p.RunClockTo(-400'000);
  EXPECT_EQ(p.samples_mixed(), 0);
  for (const std::int64_t t : {600'000LL, 1'600'000LL}) p.RunClockTo(t);
  EXPECT_EQ(p.samples_mixed(), 1'600'000LL * 44100 / 1'000'000);
  p.AdvanceTo(1'600'000);
  EXPECT_EQ(p.variables()[1], 1);  // the first statement ran at once
  EXPECT_TRUE(p.halted());
  EXPECT_EQ(p.samples_mixed(), 1'600'000LL * 44100 / 1'000'000);
}

// The clock run on by itself to a point inside the settling second left the settling sleep to
// be measured again from there, so that the first statement ran as late as the clock had been
// run (half a second here). The sleep ends at script time 0 wherever the clock stood.
TEST(Regression, TheClockRunIntoTheSettlingSecondLeavesTheFirstStatementAtTimeZero) {
  const testing::Bytes file = testing::PresentationBuilder().Script("=@1,1 \\").Build();
  Playback p{Playback::Settings{}};
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::copy(file.begin(), file.end(), data.get());
  ASSERT_EQ(p.LoadBytes(std::move(data), file.size()), 1);
  p.RunClockTo(-500'000);
  EXPECT_EQ(p.NextChangeUs(), 0);
  p.AdvanceTo(0);
  EXPECT_EQ(p.variables()[1], 1);
  EXPECT_EQ(p.halt_us(), 0);
}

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
