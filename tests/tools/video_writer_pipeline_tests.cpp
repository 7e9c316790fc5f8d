// Tests of the video writer's threads: the bytes do not depend on the caller's pace (and with
// it the order in which the encoders' packets reach the muxer), a write that fails is reported
// by the calls after it and by Finish, and a writer closed without Finish ends its threads.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <ostream>
#include <random>
#include <thread>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/video_writer.h"

namespace tolp::tool {
namespace {

using tolp::testing::TempDir;

constexpr int kW = 80, kH = 50, kFps = 30;
constexpr std::size_t kSamplesPerFrame = 44100 / kFps;

struct ContainerCase {
  const char* name;
  VideoContainer container;
  const char* extension;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

/// Pictures of a moving bar over noise (different packets for every frame) and a square wave.
class TestInput {
 public:
  TestInput() {
    for (int i = 0; i < 16; ++i) {
      palette_[i] = {static_cast<std::uint8_t>(i * 17), 64,
                     static_cast<std::uint8_t>(255 - i * 17)};
    }
  }
  const VideoWriter::Palette& palette() const { return palette_; }
  const std::uint8_t* Picture(int f) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        indices_[y * kW + x] = (x / 8) == f % (kW / 8) ? 15 : random_() % 8;
      }
    }
    return indices_.data();
  }
  const std::int16_t* Sound(int f) {
    for (std::size_t i = 0; i < sound_.size(); ++i) {
      sound_[i] = ((f * sound_.size() + i) / 50) % 2 ? 8000 : -8000;
    }
    return sound_.data();
  }

 private:
  VideoWriter::Palette palette_{};
  std::vector<std::uint8_t> indices_ = std::vector<std::uint8_t>(kW * kH);
  std::vector<std::int16_t> sound_ = std::vector<std::int16_t>(kSamplesPerFrame);
  std::minstd_rand random_{7};
};

/// Runs `body` on a thread of its own; one that has not returned within a minute hangs, and
/// the test program ends there (a hung writer cannot be cleaned up).
template <typename F>
void WithoutHanging(F body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::minutes(1)) == std::future_status::timeout) {
    ADD_FAILURE() << "the video writer hangs";
    std::fflush(stdout);
    std::_Exit(1);
  }
  done.get();
}

/// The threads of this process.
std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

enum class Pace { kFull, kPauseAfterEachCall, kPauseAfterPictures, kPauseAfterSound };

/// Two seconds written at `pace`; the pauses let one thread's queue drain before the next
/// call, so the encoders' packets come to the muxer in another order than at full speed.
bool WriteAtPace(const std::string& path, VideoContainer container, Pace pace, std::string* error) {
  auto writer = VideoWriter::Open(path, container, kW, kH, 2, kFps, error);
  if (!writer) return false;
  TestInput input;
  const auto pause = [](bool now) {
    if (now) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  };
  for (int f = 0; f < 2 * kFps; ++f) {
    if (!writer->WriteFrame(input.Picture(f), kW, input.palette())) return false;
    pause(pace == Pace::kPauseAfterEachCall || pace == Pace::kPauseAfterPictures);
    if (!writer->WriteAudio(input.Sound(f), kSamplesPerFrame)) return false;
    pause(pace == Pace::kPauseAfterEachCall || pace == Pace::kPauseAfterSound);
  }
  if (!writer->Finish()) {
    *error = writer->error();
    return false;
  }
  return true;
}

class VideoWriterThreadsTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(VideoWriterThreadsTest, TheBytesDoNotDependOnTheCallersPace) {
  const ContainerCase& c = GetParam();
  TempDir dir;
  const std::string full = dir.File(std::string("full.") + c.extension);
  std::string error;
  ASSERT_TRUE(WriteAtPace(full, c.container, Pace::kFull, &error)) << error;
  const auto expected = tolp::testing::FileBytes(full);
  EXPECT_GT(expected.size(), 1000u);
  for (const Pace pace :
       {Pace::kPauseAfterEachCall, Pace::kPauseAfterPictures, Pace::kPauseAfterSound}) {
    const std::string path = dir.File(std::string("paced.") + c.extension);
    ASSERT_TRUE(WriteAtPace(path, c.container, pace, &error)) << error;
    EXPECT_TRUE(tolp::testing::FileBytes(path) == expected) << static_cast<int>(pace);
  }
}

/// While it lives, no file of this process grows beyond `bytes`: a write beyond fails (EFBIG)
/// instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// The file may not grow beyond 16 kB: the header goes into the output buffer, and a write of
// it fails later, on an encoder's thread or in Finish.
TEST_P(VideoWriterThreadsTest, AFailedWriteIsReportedByTheCallsAfterItAndByFinish) {
  const ContainerCase& c = GetParam();
  TempDir dir;
  WithoutHanging([&] {
    const std::size_t threads = ThreadCount();
    for (const int frames : {10, 30 * kFps}) {  // then Finish; on until a call fails
      const FileSizeLimit limit(16384);
      std::string error;
      auto writer = VideoWriter::Open(dir.File(std::string("v.") + c.extension), c.container, kW,
                                      kH, 2, kFps, &error);
      ASSERT_TRUE(writer) << error;
      TestInput input;
      bool written = true;
      for (int f = 0; f < frames && written; ++f) {
        written = writer->WriteFrame(input.Picture(f), kW, input.palette()) &&
                  writer->WriteAudio(input.Sound(f), kSamplesPerFrame);
      }
      if (frames > 10) {
        ASSERT_FALSE(written) << "every call succeeded";
        EXPECT_NE(writer->error().find("File too large"), std::string::npos) << writer->error();
        EXPECT_FALSE(writer->WriteFrame(input.Picture(0), kW, input.palette()));
        EXPECT_FALSE(writer->WriteAudio(input.Sound(0), kSamplesPerFrame));
      }
      EXPECT_FALSE(writer->Finish()) << frames;
      EXPECT_NE(writer->error().find("File too large"), std::string::npos) << writer->error();
      writer.reset();
      EXPECT_EQ(ThreadCount(), threads) << frames;
    }
  });
}

TEST_P(VideoWriterThreadsTest, AWriterClosedWithoutFinishEndsItsThreads) {
  const ContainerCase& c = GetParam();
  TempDir dir;
  WithoutHanging([&] {
    const std::size_t threads = ThreadCount();
    for (const int frames : {0, 1, 40}) {  // 40: the queues are full at the close
      std::string error;
      auto writer = VideoWriter::Open(dir.File(std::string("v.") + c.extension), c.container, kW,
                                      kH, 2, kFps, &error);
      ASSERT_TRUE(writer) << error;
      TestInput input;
      for (int f = 0; f < frames; ++f) {
        ASSERT_TRUE(writer->WriteFrame(input.Picture(f), kW, input.palette()));
        ASSERT_TRUE(writer->WriteAudio(input.Sound(f), kSamplesPerFrame));
      }
      writer.reset();
      EXPECT_EQ(ThreadCount(), threads) << frames;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoWriterThreadsTest,
                         ::testing::Values(ContainerCase{"Mp4", VideoContainer::kMp4, "mp4"},
                                           ContainerCase{"Matroska", VideoContainer::kMatroska,
                                                         "mkv"},
                                           ContainerCase{"Webm", VideoContainer::kWebm, "webm"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolp::tool
