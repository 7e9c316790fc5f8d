// The null audio device: a thread that pulls the stream in real time and drops it.
#include "engine/sound/null_audio_device.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <system_error>

#include "engine/kernel/error_log.h"
#include "engine/kernel/messages.h"

namespace tolp::sound {

NullAudioDevice::NullAudioDevice() = default;
NullAudioDevice::~NullAudioDevice() { Close(); }

bool NullAudioDevice::Open(Callback callback) {
  Close();
  std::lock_guard lock(mutex_);
  try {
    thread_ = std::jthread(&NullAudioDevice::Pull, std::move(callback));
  } catch (const std::system_error&) {
    // No thread to pull with: no pass runs, as with a device that does not open.
    kernel::LogError(kernel::kMsgAudioThreadFailed);
    return false;
  }
  return true;
}

void NullAudioDevice::Close() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
}

void NullAudioDevice::Pull(std::stop_token stop, Callback callback) {
  using Steady = std::chrono::steady_clock;
  constexpr std::int64_t kMaxCatchUp = kernel::kOutputRateHz;  // at most a second at once
  std::array<std::int16_t, kBlockSamples> block{};
  std::mutex m;
  std::condition_variable_any cv;
  const Steady::time_point origin = Steady::now();
  std::int64_t pulled = 0;
  while (!stop.stop_requested()) {
    const std::int64_t elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - origin).count();
    const std::int64_t due = elapsed_us * kernel::kOutputRateHz / 1000000;
    if (due - pulled > kMaxCatchUp) pulled = due - kMaxCatchUp;  // after a long stall
    while (pulled < due && !stop.stop_requested()) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(due - pulled, static_cast<std::int64_t>(kBlockSamples)));
      callback(block.data(), n);
      pulled += static_cast<std::int64_t>(n);
    }
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, std::chrono::milliseconds(kPeriodMs), [] { return false; });
  }
}

}  // namespace tolp::sound
