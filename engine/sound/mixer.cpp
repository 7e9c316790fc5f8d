// The channels and the mixing pass.
//
// The channel operations serialise among themselves with the channel mutex (1000 ms waits) and
// touch the table only inside the exclusive section, which the audio thread holds for every
// mixing pass; so a pass sees each channel either as it was or complete with its new sound.
#include "engine/sound/mixer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/kernel/exclusive_section.h"

namespace tolp::sound {
namespace {

std::array<Channel, kChannelCount> g_channels{};
std::atomic<double> g_rate_step{kDefaultSampleRateHz * kRateStepPerHz};
ChannelEndListener g_end_listener = nullptr;  // written and read inside the exclusive section
void* g_end_listener_context = nullptr;
ChannelEndListener g_start_listener = nullptr;  // the same
void* g_start_listener_context = nullptr;

// A mutex with a timed lock, made of a std::mutex and a condition variable. (std::timed_mutex's
// timed lock goes through pthread_mutex_clocklock, which ThreadSanitizer does not follow.)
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

// The channel mutex exists for the whole process; InitSound and TermSound "create" and "close"
// it by opening and shutting it for the operations, so that an operation racing a TermSound
// never meets a destroyed mutex.
TimedMutex g_channel_mutex;
std::atomic<bool> g_channel_mutex_open{false};

// Holds the channel mutex for one operation; false when it is closed or not obtained in time.
class ChannelLock {
 public:
  ChannelLock() {
    if (!g_channel_mutex_open.load(std::memory_order_acquire)) return;
    if (!g_channel_mutex.try_lock_for(std::chrono::milliseconds(kChannelMutexTimeoutMs))) return;
    if (!g_channel_mutex_open.load(std::memory_order_acquire)) {
      g_channel_mutex.unlock();
      return;
    }
    locked_ = true;
  }
  ~ChannelLock() {
    if (locked_) g_channel_mutex.unlock();
  }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;
  explicit operator bool() const { return locked_; }

 private:
  bool locked_ = false;
};

void ResetChannels() {
  std::lock_guard section(kernel::ExclusiveSection());
  g_channels.fill(Channel{});
}

std::int32_t PlayingMask() {
  std::lock_guard section(kernel::ExclusiveSection());
  std::int32_t mask = 0;
  for (int i = 0; i < kChannelCount; ++i) {
    if (g_channels[static_cast<std::size_t>(i)].active) mask |= 1 << i;
  }
  return mask;
}

inline std::int16_t Saturate(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

}  // namespace

void OpenChannels() {
  g_rate_step.store(kDefaultSampleRateHz * kRateStepPerHz, std::memory_order_relaxed);
  g_channel_mutex_open.store(true, std::memory_order_release);
  ResetChannels();
}

void CloseChannels() {
  // Shut the mutex first (waiting for an operation in progress), so that no operation refills
  // the table after it was cleared.
  if (g_channel_mutex_open.load(std::memory_order_acquire)) {
    const bool locked =
        g_channel_mutex.try_lock_for(std::chrono::milliseconds(kChannelMutexTimeoutMs));
    g_channel_mutex_open.store(false, std::memory_order_release);
    if (locked) g_channel_mutex.unlock();
  }
  ResetChannels();
}

void StartSound(const SoundTable& table, std::int32_t sound, std::int32_t slot, std::int32_t loop) {
  if (slot < 0 || sound < 0 || sound >= kMaxSounds) return;
  ChannelLock lock;
  if (!lock) return;
  const SoundEntry& entry = table.sounds[static_cast<std::size_t>(sound)];
  std::lock_guard section(kernel::ExclusiveSection());
  int s = slot;
  if (s >= kChannelCount) {
    s = -1;
    for (int i = 0; i < kChannelCount; ++i) {
      if (!g_channels[static_cast<std::size_t>(i)].active) {
        s = i;
        break;
      }
    }
    if (s < 0) return;
  }
  Channel& c = g_channels[static_cast<std::size_t>(s)];
  c.active = 0;
  c.loop = loop ? 1 : 0;
  c.sound = sound;
  c.position = 0;
  c.length = entry.length;
  c.data = entry.data.get();
  c.active = entry.length != 0 ? 1 : 0;  // a sound without samples ends at once
  if (c.active && g_start_listener) g_start_listener(g_start_listener_context);
}

void StopChannels(std::int32_t mask) {
  ChannelLock lock;
  if (!lock) return;
  std::lock_guard section(kernel::ExclusiveSection());
  for (int i = 0; i < kChannelCount; ++i) {
    if (mask & (1 << i)) g_channels[static_cast<std::size_t>(i)].active = 0;
  }
}

std::int32_t PlayingChannels() {
  ChannelLock lock;
  if (!lock) return 0;
  return PlayingMask();
}

void SetSampleRate(std::int32_t rate_hz) {
  g_rate_step.store(static_cast<double>(static_cast<std::uint32_t>(rate_hz)) * kRateStepPerHz,
                    std::memory_order_relaxed);
}

double RateStep() { return g_rate_step.load(std::memory_order_relaxed); }

std::array<Channel, kChannelCount> ChannelSnapshot() {
  std::lock_guard section(kernel::ExclusiveSection());
  return g_channels;
}

void SetChannelStartListener(ChannelEndListener listener, void* context) {
  std::lock_guard section(kernel::ExclusiveSection());
  g_start_listener = listener;
  g_start_listener_context = context;
}

void SetChannelEndListener(ChannelEndListener listener, void* context) {
  std::lock_guard section(kernel::ExclusiveSection());
  g_end_listener = listener;
  g_end_listener_context = context;
}

// Per output sample, each active channel gives its signed sample byte, then advances by the
// rate step with the end check (a channel whose position reaches its length starts again at
// exactly 0, and stops unless it loops); the sum x 250, saturated. The channels are summed one
// after the other over a block of samples: the sum is an integer, so its order changes nothing,
// and a channel's own positions follow the same additions as sample by sample. A channel that
// stops gives nothing from its next sample on.
void MixChannels(std::int16_t* out, std::size_t count) {
  const double step = g_rate_step.load(std::memory_order_relaxed);
  bool ended = false;
  Channel* live[kChannelCount];
  int n = 0;
  for (Channel& c : g_channels) {
    if (!c.active) continue;
    if (!c.data || c.length == 0) {
      c.active = 0;
      ended = true;
      continue;
    }
    live[n++] = &c;
  }
  // The sums are cleared and saturated in runs of kRun (loops of a fixed length, which the
  // compiler turns into vector code); the first m samples of a block are taken.
  constexpr std::size_t kBlock = 1024;
  constexpr std::size_t kRun = 64;
  std::int32_t sums[kBlock];
  std::int16_t mixed[kBlock];
  for (std::size_t first = 0; first < count; first += kBlock) {
    const std::size_t m = std::min(kBlock, count - first);
    const std::size_t runs = (m + kRun - 1) / kRun;
    for (std::size_t r = 0; r < runs; ++r) std::fill_n(sums + r * kRun, kRun, 0);
    for (int k = 0; k < n;) {
      Channel& c = *live[k];
      const auto* data = reinterpret_cast<const std::int8_t*>(c.data);
      const double length = static_cast<double>(c.length);
      const bool loops = c.loop == 1;
      double position = c.position;
      bool stopped = false;
      for (std::size_t i = 0; i < m; ++i) {
        sums[i] += data[static_cast<std::uint32_t>(position)];
        position += step;
        if (position >= length) {
          position = 0;
          if (!loops) {
            stopped = true;
            break;
          }
        }
      }
      c.position = position;
      if (stopped) {
        c.active = 0;
        ended = true;
        live[k] = live[--n];
        continue;
      }
      ++k;
    }
    for (std::size_t r = 0; r < runs; ++r) {
      const std::int32_t* sum = sums + r * kRun;
      std::int16_t* to = mixed + r * kRun;
      for (std::size_t i = 0; i < kRun; ++i) to[i] = Saturate(sum[i] * kSampleScale);
    }
    std::copy_n(mixed, m, out + first);
  }
  if (ended && g_end_listener) g_end_listener(g_end_listener_context);
}

}  // namespace tolp::sound
