// The channels and the mixing pass.
//
// The channel operations serialise among themselves with the channel mutex (1000 ms waits) and
// touch the table only inside the exclusive section, which the audio thread holds for every
// mixing pass; so a pass sees each channel either as it was or complete with its new sound.
#include "engine/sound/mixer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "engine/kernel/clock.h"
#include "engine/kernel/exclusive_section.h"
#include "engine/sound/audio_output.h"

namespace tolp::sound {
namespace {

std::array<Channel, kChannelCount> g_channels{};
std::atomic<double> g_rate_step{kDefaultSampleRateHz * kRateStepPerHz};

// The channel mutex exists for the whole process; "created" and "closed" open and shut it for
// the operations, so that an operation racing a TermSound never meets a destroyed mutex.
std::timed_mutex g_channel_mutex;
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

// A channel as the pass works on it: its state in locals, written back at the end.
struct LiveChannel {
  double position;
  double length;
  const std::int8_t* data;
  Channel* channel;
};

// The longest run of output samples in one go without an end check.
constexpr std::size_t kRunLimit = 256;
// Bound of the rounding error of kRunLimit additions, relative to the length: 256 x 2^-52.
constexpr double kRunErrorPerLength = 256.0 / 4503599627370496.0;

// Output samples for which `c` surely stays below its length (each advance adds `step`).
inline std::size_t SafeRun(const LiveChannel& c, double step, std::size_t limit) {
  if (step <= 0) return limit;
  const double room = c.length - c.position - (c.length + 1.0) * kRunErrorPerLength;
  if (room <= step) return 0;
  const double run = room / step - 1.0;
  return run >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(run);
}

// `count` samples of N channels none of which reaches its end meanwhile.
template <int N>
void MixRun(LiveChannel* live, double step, std::int16_t* out, std::size_t count) {
  double pos[N];
  const std::int8_t* data[N];
  for (int c = 0; c < N; ++c) {
    pos[c] = live[c].position;
    data[c] = live[c].data;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t sum = 0;
    for (int c = 0; c < N; ++c) {
      sum += data[c][static_cast<std::uint32_t>(pos[c])];
      pos[c] += step;
    }
    out[i] = Saturate(sum * kSampleScale);
  }
  for (int c = 0; c < N; ++c) live[c].position = pos[c];
}

void MixRunOf(int n, LiveChannel* live, double step, std::int16_t* out, std::size_t count) {
  switch (n) {
    case 1: MixRun<1>(live, step, out, count); break;
    case 2: MixRun<2>(live, step, out, count); break;
    case 3: MixRun<3>(live, step, out, count); break;
    case 4: MixRun<4>(live, step, out, count); break;
    case 5: MixRun<5>(live, step, out, count); break;
    case 6: MixRun<6>(live, step, out, count); break;
    case 7: MixRun<7>(live, step, out, count); break;
    default: MixRun<8>(live, step, out, count); break;
  }
}

}  // namespace

void InitSound() {
  g_rate_step.store(kDefaultSampleRateHz * kRateStepPerHz, std::memory_order_relaxed);
  g_channel_mutex_open.store(true, std::memory_order_release);
  ResetChannels();
  OpenAudio();
}

void TermSound() {
  // Shut the mutex first (waiting for an operation in progress), so that no operation refills
  // the table after it was cleared.
  if (g_channel_mutex_open.load(std::memory_order_acquire)) {
    const bool locked =
        g_channel_mutex.try_lock_for(std::chrono::milliseconds(kChannelMutexTimeoutMs));
    g_channel_mutex_open.store(false, std::memory_order_release);
    if (locked) g_channel_mutex.unlock();
  }
  CloseAudio();
  ResetChannels();
}

void StartSound(const SoundTable& table, std::int32_t sound, std::int32_t slot,
                std::int32_t loop) {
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

void WaitChannels(std::int32_t mask, std::stop_token stop) {
  while (mask & PlayingChannels()) {
    if (!kernel::GetClock().Sleep(0, stop)) return;
  }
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

void MixChannels(std::int16_t* out, std::size_t count) {
  const double step = g_rate_step.load(std::memory_order_relaxed);
  LiveChannel live[kChannelCount];
  int n = 0;
  for (Channel& ch : g_channels) {
    if (!ch.active) continue;
    if (!ch.data || ch.length == 0) {
      ch.active = 0;
      continue;
    }
    live[n++] = {ch.position, static_cast<double>(ch.length),
                 reinterpret_cast<const std::int8_t*>(ch.data), &ch};
  }

  std::size_t i = 0;
  while (i < count) {
    if (n == 0) {
      std::fill(out + i, out + count, std::int16_t{0});
      return;
    }
    std::size_t run = std::min(count - i, kRunLimit);
    for (int c = 0; c < n; ++c) run = std::min(run, SafeRun(live[c], step, run));
    if (run > 0) {
      MixRunOf(n, live, step, out + i, run);
      i += run;
      continue;
    }
    // One sample with the end check: a channel whose advance reaches its length starts again
    // at exactly 0, and stops unless it loops.
    std::int32_t sum = 0;
    for (int c = 0; c < n;) {
      LiveChannel& l = live[c];
      sum += l.data[static_cast<std::uint32_t>(l.position)];
      l.position += step;
      if (l.position >= l.length) {
        l.position = 0;
        if (l.channel->loop != 1) {
          l.channel->position = 0;
          l.channel->active = 0;
          live[c] = live[--n];
          continue;
        }
      }
      ++c;
    }
    out[i++] = Saturate(sum * kSampleScale);
  }
  for (int c = 0; c < n; ++c) live[c].channel->position = live[c].position;
}

}  // namespace tolp::sound
