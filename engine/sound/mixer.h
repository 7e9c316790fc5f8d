// The eight channels, their operations, and the mixing pass.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/sound/sound_table.h"

namespace tolp::sound {

inline constexpr int kChannelCount = 8;
/// How long a channel operation waits for the channel mutex before it gives up.
inline constexpr int kChannelMutexTimeoutMs = 1000;
/// Source samples per output sample for one hertz of sample rate (1/44100).
inline constexpr double kRateStepPerHz = 2.2675736961451248e-05;
/// Each sample byte (signed) is scaled by this into the 16-bit sum.
inline constexpr std::int32_t kSampleScale = 250;

/// One channel. The table is written by the channel operations and the mixing pass, each
/// inside the exclusive section.
struct Channel {
  std::int32_t active = 0;
  std::int32_t loop = 0;
  std::int32_t sound = 0;
  double position = 0;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;  // owned by the sound table
};

/// Told of a channel's event (a sound's start); it must not block.
using ChannelListener = void (*)(void* context);

/// A mutex with a timed lock, made of a std::mutex and a condition variable. (std::timed_mutex's
/// timed lock goes through pthread_mutex_clocklock, which ThreadSanitizer does not follow.)
class TimedMutex {
 public:
  bool try_lock_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!released_.wait_for(lock, timeout, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

/// The channels of one playback, the rate step, the listeners and the channel mutex. The
/// channel operations serialise among themselves with the channel mutex (1000 ms waits) and
/// touch the table only inside the exclusive section, which the audio thread holds for every
/// mixing pass. The exclusive section is the playback's own (`section`; the work area points it
/// at its display's, so composition, the display side and the mixing share one lock); a mixer
/// on its own uses a lock of its own.
struct Mixer {
  std::mutex own_section;
  std::mutex* section = &own_section;
  std::array<Channel, kChannelCount> channels{};  // inside the exclusive section
  std::atomic<double> rate_step{kDefaultSampleRateHz * kRateStepPerHz};
  ChannelListener start_listener = nullptr;  // written and read inside the exclusive section
  void* start_listener_context = nullptr;
  // InitSound and TermSound "create" and "close" the channel mutex by opening and shutting it
  // for the operations, so that an operation racing a TermSound never meets a destroyed mutex.
  TimedMutex channel_mutex;
  std::atomic<bool> channel_mutex_open{false};

  Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
};

/// Resets the channels and the rate to 15600 Hz and opens the channel mutex for the operations.
void OpenChannels(Mixer& mixer);
/// Closes the channel mutex (waiting for an operation in progress) and clears the channels.
void CloseChannels(Mixer& mixer);

/// Starts `sound` on channel `slot` (0 to 7: that channel, cut off if it plays; 8 and above:
/// the first free channel, none when all play). A negative slot or a sound outside 0 to 255
/// starts nothing; a sound of length 0 ends at once.
void StartSound(Mixer& mixer, const SoundTable& table, std::int32_t sound, std::int32_t slot,
                std::int32_t loop);
/// Silences the channels whose bits are set (bits above 7 are ignored).
void StopChannels(Mixer& mixer, std::int32_t mask);
/// Bit i set for each playing channel i; 0 when the channel mutex cannot be taken.
std::int32_t PlayingChannels(Mixer& mixer);
/// Rate in Hz for every channel (taken as unsigned); playing channels go on at the new step.
void SetSampleRate(Mixer& mixer, std::int32_t rate_hz);

/// Fills `count` output samples (44100 Hz, signed 16-bit) from the active channels. The caller
/// holds the exclusive section.
void MixChannels(Mixer& mixer, std::int16_t* out, std::size_t count);

/// Told when a sound starts on a channel (after the channel is set up), so that an output that
/// rests while nothing plays can wake at once. Called on the thread that starts the sound; it must
/// not block. Installed inside the exclusive section; one for the mixer (the audio output's).
void SetChannelStartListener(Mixer& mixer, ChannelListener listener, void* context);

/// A copy of the channel table (taken inside the exclusive section), for tests and tools.
std::array<Channel, kChannelCount> ChannelSnapshot(const Mixer& mixer);
/// The current source samples per output sample.
double RateStep(const Mixer& mixer);

}  // namespace tolp::sound
