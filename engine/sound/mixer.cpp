// The channels and the mixing pass.
//
// The channel operations serialise among themselves with the channel mutex (1000 ms waits) and
// touch the table only inside the exclusive section, which the audio thread holds for every
// mixing pass; so a pass sees each channel either as it was or complete with its new sound.
#include "engine/sound/mixer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace tolp::sound {
namespace {

// Holds the channel mutex for one operation; false when it is closed or not obtained in time.
class ChannelLock {
 public:
  explicit ChannelLock(Mixer& mixer) : mixer_(mixer) {
    if (!mixer.channel_mutex_open.load(std::memory_order_acquire)) return;
    if (!mixer.channel_mutex.try_lock_for(std::chrono::milliseconds(kChannelMutexTimeoutMs)))
      return;
    if (!mixer.channel_mutex_open.load(std::memory_order_acquire)) {
      mixer.channel_mutex.unlock();
      return;
    }
    locked_ = true;
  }
  ~ChannelLock() {
    if (locked_) mixer_.channel_mutex.unlock();
  }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;
  explicit operator bool() const { return locked_; }

 private:
  Mixer& mixer_;
  bool locked_ = false;
};

void ResetChannels(Mixer& mixer) {
  std::lock_guard section(*mixer.section);
  mixer.channels.fill(Channel{});
}

std::int32_t PlayingMask(Mixer& mixer) {
  std::lock_guard section(*mixer.section);
  std::int32_t mask = 0;
  for (int i = 0; i < kChannelCount; ++i) {
    if (mixer.channels[static_cast<std::size_t>(i)].active) mask |= 1 << i;
  }
  return mask;
}

// By value (std::clamp binds its bounds by reference, and an instrumented build then guards
// those stack slots on every sample).
inline std::int16_t Saturate(std::int32_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

}  // namespace

void OpenChannels(Mixer& mixer) {
  mixer.rate_step.store(kDefaultSampleRateHz * kRateStepPerHz, std::memory_order_relaxed);
  mixer.channel_mutex_open.store(true, std::memory_order_release);
  ResetChannels(mixer);
}

void CloseChannels(Mixer& mixer) {
  // Shut the mutex first (waiting for an operation in progress), so that no operation refills
  // the table after it was cleared.
  if (mixer.channel_mutex_open.load(std::memory_order_acquire)) {
    const bool locked =
        mixer.channel_mutex.try_lock_for(std::chrono::milliseconds(kChannelMutexTimeoutMs));
    mixer.channel_mutex_open.store(false, std::memory_order_release);
    if (locked) mixer.channel_mutex.unlock();
  }
  ResetChannels(mixer);
}

void StartSound(Mixer& mixer, const SoundTable& table, std::int32_t sound, std::int32_t slot,
                std::int32_t loop) {
  if (slot < 0 || sound < 0 || sound >= kMaxSounds) return;
  ChannelLock lock(mixer);
  if (!lock) return;
  const SoundEntry& entry = table.sounds[static_cast<std::size_t>(sound)];
  std::lock_guard section(*mixer.section);
  int s = slot;
  if (s >= kChannelCount) {
    s = -1;
    for (int i = 0; i < kChannelCount; ++i) {
      if (!mixer.channels[static_cast<std::size_t>(i)].active) {
        s = i;
        break;
      }
    }
    if (s < 0) return;
  }
  Channel& c = mixer.channels[static_cast<std::size_t>(s)];
  c.active = 0;
  c.loop = loop ? 1 : 0;
  c.sound = sound;
  c.position = 0;
  c.length = entry.length;
  c.data = SoundSamples(entry);
  c.active = entry.length != 0 ? 1 : 0;  // a sound without samples ends at once
  if (c.active && mixer.start_listener) mixer.start_listener(mixer.start_listener_context);
}

void StopChannels(Mixer& mixer, std::int32_t mask) {
  ChannelLock lock(mixer);
  if (!lock) return;
  std::lock_guard section(*mixer.section);
  for (int i = 0; i < kChannelCount; ++i) {
    if (mask & (1 << i)) mixer.channels[static_cast<std::size_t>(i)].active = 0;
  }
}

std::int32_t PlayingChannels(Mixer& mixer) {
  ChannelLock lock(mixer);
  if (!lock) return 0;
  return PlayingMask(mixer);
}

void SetSampleRate(Mixer& mixer, std::int32_t rate_hz) {
  mixer.rate_step.store(static_cast<double>(static_cast<std::uint32_t>(rate_hz)) * kRateStepPerHz,
                        std::memory_order_relaxed);
}

double RateStep(const Mixer& mixer) { return mixer.rate_step.load(std::memory_order_relaxed); }

std::array<Channel, kChannelCount> ChannelSnapshot(const Mixer& mixer) {
  std::lock_guard section(*mixer.section);
  return mixer.channels;
}

void SetChannelStartListener(Mixer& mixer, ChannelListener listener, void* context) {
  std::lock_guard section(*mixer.section);
  mixer.start_listener = listener;
  mixer.start_listener_context = context;
}

// Per output sample, each active channel gives its signed sample byte, then advances by the
// rate step with the end check (a channel whose position reaches its length starts again at
// exactly 0, and stops unless it loops); the sum x 250, saturated. The channels are summed one
// after the other over a block of samples: the sum is an integer, so its order changes nothing,
// and a channel's own positions follow the same additions as sample by sample. A channel that
// stops gives nothing from its next sample on.
void MixChannels(Mixer& mixer, std::int16_t* out, std::size_t count) {
  const double step = mixer.rate_step.load(std::memory_order_relaxed);
  Channel* live[kChannelCount];
  int n = 0;
  for (Channel& c : mixer.channels) {
    if (!c.active) continue;
    if (!c.data || c.length == 0) {
      c.active = 0;
      continue;
    }
    live[n++] = &c;
  }
  if (n == 0) {
    // Silence (the settling second, the gaps between sounds): nothing to sum. (A memset, not a
    // loop: instrumented builds count a loop's every pass.)
    std::memset(out, 0, count * sizeof(std::int16_t));
    return;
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
    std::size_t reach = 0;  // the block's first samples, the ones a channel gave something to
    for (int k = 0; k < n;) {
      Channel& c = *live[k];
      const auto* data = reinterpret_cast<const std::int8_t*>(c.data);
      const double length = static_cast<double>(c.length);
      const bool loops = c.loop == 1;
      double position = c.position;
      bool stopped = false;
      std::size_t i = 0;
      while (i < m) {
        sums[i++] += data[static_cast<std::uint32_t>(position)];
        position += step;
        if (position >= length) {
          position = 0;
          if (!loops) {
            stopped = true;
            break;
          }
        }
      }
      reach = std::max(reach, i);
      c.position = position;
      if (stopped) {
        c.active = 0;
        live[k] = live[--n];
        continue;
      }
      ++k;
    }
    // Past the reach every sum is 0: silence, without saturating it.
    for (std::size_t r = 0; r * kRun < reach; ++r) {
      const std::int32_t* sum = sums + r * kRun;
      std::int16_t* to = mixed + r * kRun;
      for (std::size_t i = 0; i < kRun; ++i) to[i] = Saturate(sum[i] * kSampleScale);
    }
    std::copy_n(mixed, reach, out + first);
    std::memset(out + first + reach, 0, (m - reach) * sizeof(std::int16_t));
  }
}

}  // namespace tolp::sound
