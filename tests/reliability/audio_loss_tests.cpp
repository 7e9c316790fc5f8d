// A presentation that loses its audio device while it plays: the sound server goes away under
// SDL's disk driver (the reader of its output pipe closes it), or the device is reported lost.
// The desktop player's driver, its stream and SDL's mixing run on real threads, in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "engine/graphics/palette.h"
#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/platform/sdl_audio_device.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/queued_audio_stream.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/test_platform.h"

namespace tolp {
namespace {

using Steady = std::chrono::steady_clock;

// A looping sound on channel 0 throughout; each pass starts a short sound on channel 1, waits
// for it to end (which needs mixing passes) and draws a frame.
constexpr char kScript[] = "pcx0,0. [ pcx2,1 pwt2 box0,0,@1,9,1,0,0,1 +a1,1 pax_1,@1,2,3 ]";

/// Counts the frames the driver shows.
class Frames {
 public:
  void Count() { frames_.fetch_add(1); }
  int frames() const { return frames_.load(); }

  /// Waits (real time) until `count` more frames than now have been shown.
  bool WaitForMore(int count, std::chrono::seconds limit) const {
    const int target = frames() + count;
    const auto deadline = Steady::now() + limit;
    while (frames() < target) {
      if (Steady::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::atomic<int> frames_{0};
};

/// A named pipe as SDL's disk-driver output, read by a thread of ours: closing the reading end
/// is the sound server going away (SDL's next write fails and it drops the device).
class PipeServer {
 public:
  explicit PipeServer(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) return;
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);  // ready before SDL opens it for writing
    if (fd_ < 0) return;
    reader_ = std::jthread([this](std::stop_token stop) {
      char buffer[4096];
      while (!stop.stop_requested()) {
        if (read(fd_, buffer, sizeof buffer) <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
    });
  }
  ~PipeServer() { GoAway(); }
  bool ok() const { return fd_ >= 0; }
  void GoAway() {
    if (reader_.joinable()) {
      reader_.request_stop();
      reader_.join();
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::jthread reader_;
};

enum class Loss { kServerGoesAway, kReportedLost };

class AudioLossTest : public ::testing::TestWithParam<Loss> {
 protected:
  void SetUp() override {
    previous_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);  // a write to the closed pipe fails
    setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_TRUE(testing::WriteFile(file_, fuzzing::SmallPresentation(kScript)));
  }
  void TearDown() override {
    driver_.Shutdown();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::signal(SIGPIPE, previous_sigpipe_);
  }

  static bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    while (!done()) {
      if (Steady::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  testing::TempDir dir_;
  std::string file_ = dir_.File("loop.tlp");
  sound::SdlAudioDevice device_;
  Playback playback_{Playback::Settings{}};
  sound::QueuedAudioStream stream_{&device_};
  Frames frames_;
  RealTimeDriver driver_{playback_, stream_,
                         [this](const graphics::ShownFrame&, std::int64_t) { frames_.Count(); }};
  void (*previous_sigpipe_)(int) = SIG_DFL;
};

TEST_P(AudioLossTest, ThePresentationKeepsRunningAndRunsAgain) {
  PipeServer server(dir_.File("server.pipe"));
  ASSERT_TRUE(server.ok());
  setenv("SDL_DISKAUDIOFILE", dir_.File("server.pipe").c_str(), 1);
  ASSERT_TRUE(driver_.Start());
  ASSERT_EQ(driver_.Load(file_), 1);
  ASSERT_TRUE(frames_.WaitForMore(3, std::chrono::seconds(20)))
      << "no frames before the loss: the sounds never ended";
  EXPECT_FALSE(device_.on_fallback());

  if (GetParam() == Loss::kServerGoesAway) {
    server.GoAway();
  } else {
    device_.SimulateDeviceLoss();
  }
  ASSERT_TRUE(WaitUntil([&] { return device_.on_fallback(); }, std::chrono::seconds(20)))
      << "the lost device was not noticed";
  // Sounds still end (the null output mixes in its place), so the script goes on drawing.
  EXPECT_TRUE(frames_.WaitForMore(5, std::chrono::seconds(20)));
  EXPECT_TRUE(playback_.running());

  // A re-run after the loss opens a device again (now a plain file) and plays as before.
  setenv("SDL_DISKAUDIOFILE", dir_.File("after.raw").c_str(), 1);
  ASSERT_EQ(driver_.Load(file_), 1);
  EXPECT_FALSE(device_.on_fallback());
  EXPECT_TRUE(frames_.WaitForMore(3, std::chrono::seconds(20)));
  driver_.StopRun();
  EXPECT_FALSE(playback_.running());
}

INSTANTIATE_TEST_SUITE_P(Losses, AudioLossTest,
                         ::testing::Values(Loss::kServerGoesAway, Loss::kReportedLost),
                         [](const auto& info) {
                           return info.param == Loss::kServerGoesAway ? "ServerGoesAway"
                                                                      : "ReportedLost";
                         });

}  // namespace
}  // namespace tolp
