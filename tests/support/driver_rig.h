// A real-time driver over a stepped playback with its stream on a sound device the test pulls
// and a steady clock that moves a block's time with each block pulled: the driver's tests run
// it without wall time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/audio_device.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/queued_audio_stream.h"
#include "tests/support/presentation_builder.h"

namespace tolp::testing {

/// A sound device whose stream the test pulls, block by block.
class PulledDevice final : public kernel::AudioDevice {
 public:
  bool Open(Callback callback) override {
    callback_ = std::move(callback);
    return true;
  }
  void Close() override { callback_ = nullptr; }
  void SetHeld(bool held) override { held_ = held; }
  std::vector<std::int16_t> Pull(std::size_t count) {
    std::vector<std::int16_t> out(count);
    if (callback_) callback_(out.data(), count);
    return out;
  }
  bool held_ = false;

 private:
  Callback callback_;
};

/// The driver with `file` loaded (written to a temporary file named from `prefix`).
class DriverRig {
 public:
  static constexpr std::int64_t kSecond = 1'000'000;
  static constexpr std::size_t kBlock = 1024;

  DriverRig(const Bytes& file, const std::string& prefix)
      : stream_(&device_, [this] { return steady_us_; }),
        driver_(playback_, stream_, [this](const graphics::ShownFrame& f, std::int64_t at) {
          shown_.push_back({at, f.indices[0]});
        }) {
    path_ = (std::filesystem::temp_directory_path() /
             (prefix + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".tlp"))
                .string();
    EXPECT_TRUE(WriteFile(path_, file));
    stream_.Open();
    EXPECT_EQ(driver_.Load(path_), 1);
  }
  ~DriverRig() {
    driver_.Shutdown();
    std::filesystem::remove(path_);
  }
  DriverRig(const DriverRig&) = delete;
  DriverRig& operator=(const DriverRig&) = delete;

  /// Pulls one block, as the device's thread would: the pass runs before it when its sleep is
  /// over (or at once after a wake), as the driver's thread would run it.
  void PullBlock() {
    if (due_us_ <= steady_us_) Pass();
    const std::vector<std::int16_t> block = device_.Pull(kBlock);
    if (!device_.held_) heard_.insert(heard_.end(), block.begin(), block.end());
    steady_us_ += static_cast<std::int64_t>(kBlock) * kSecond / 44100;
  }
  /// Pulls blocks until the driver's clock reaches `t_us`.
  void PlayTo(std::int64_t t_us) {
    while (driver_.heard_us() < t_us) PullBlock();
  }
  void Pass() {
    const std::int64_t sleep = driver_.Pump();
    due_us_ = sleep < 0 ? INT64_MAX : steady_us_ + sleep;
    ++passes_;
  }
  void Woken() { due_us_ = steady_us_; }

  struct Shown {
    std::int64_t at_us;
    std::uint8_t first_index;
  };
  Playback::Settings settings_;
  Playback playback_{settings_};
  PulledDevice device_;
  std::int64_t steady_us_ = 0;
  std::int64_t due_us_ = 0;
  int passes_ = 0;
  sound::QueuedAudioStream stream_;
  RealTimeDriver driver_;
  std::string path_;
  std::vector<std::int16_t> heard_;  // what the device played
  std::vector<Shown> shown_;
};

}  // namespace tolp::testing
