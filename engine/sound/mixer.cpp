// The channels and the mixing pass.
//
// The channel operations serialise among themselves with the channel mutex (1000 ms waits) and
// touch the table only inside the exclusive section, which the audio thread holds for every
// mixing pass; so a pass sees each channel either as it was or complete with its new sound.
#include "engine/sound/mixer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "engine/kernel/clock.h"
#include "engine/kernel/exclusive_section.h"
#include "engine/sound/audio_output.h"

namespace tolp::sound {
namespace {

std::array<Channel, kChannelCount> g_channels{};
std::atomic<double> g_rate_step{kDefaultSampleRateHz * kRateStepPerHz};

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

// A channel as the pass works on it: its state in locals, written back at the end.
struct LiveChannel {
  double position;
  double length;
  const std::int8_t* data;
  Channel* channel;
  std::uint32_t length_samples;
  // The same position in fixed point, while `fixed` (see TryFix): position = p x 2^-shift.
  bool fixed;
  int shift;
  std::uint64_t p;
  std::uint64_t d;       // the exact advance per output sample, in the same unit
  std::uint64_t p_max;   // a whole block can be mixed from any p below this
  std::uint64_t jd[16];  // m x d in the order the block mixer wants them
  std::uint64_t jd_d;    // the d that jd was computed for; 0: none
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

// Moves a channel on by one output sample, with the end check: a channel whose advance reaches
// its length starts again at exactly 0, and stops unless it loops. True when it stopped.
inline bool AdvanceWithEndCheck(LiveChannel& l, double step) {
  l.position += step;
  if (l.position >= l.length) {
    l.position = 0;
    if (l.channel->loop != 1) {
      l.channel->position = 0;
      l.channel->active = 0;
      return true;
    }
  }
  return false;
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
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c) {
      sum += data[c][static_cast<std::uint32_t>(pos[c])];
      pos[c] += step;
    }
    out[i] = Saturate(sum * kSampleScale);
  }
  for (int c = 0; c < N; ++c) live[c].position = pos[c];
}

using MixRunFunction = void (*)(LiveChannel*, double, std::int16_t*, std::size_t);
constexpr MixRunFunction kMixRun[kChannelCount + 1] = {nullptr,    &MixRun<1>, &MixRun<2>,
                                                       &MixRun<3>, &MixRun<4>, &MixRun<5>,
                                                       &MixRun<6>, &MixRun<7>, &MixRun<8>};

// ---------------------------------------------------------------------------------------------
// The block mixer. Within one binade [2^e, 2^(e+1)) every double is a multiple of u = 2^(e-52),
// so position + step rounds to position + d x u with one integer d for the whole binade (unless
// step / u lies exactly halfway between two integers, which is left to the scalar path). The
// positions of the next 16 output samples are then p + j x d exactly, the same values that 16
// double additions give, and their source samples lie within 16 bytes of the first: one load and
// one byte shuffle fetch them. The channel drops back to the scalar path near a binade edge, the
// end of its sound, or the last 16 bytes of its data.

constexpr std::size_t kBlock = 16;
constexpr std::uint64_t kBinadeEnd = std::uint64_t{1} << 53;

inline double PowerOfTwo(int exponent) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + exponent) << 52);
}

// Where m x d for sample m of a block goes in LiveChannel::jd (vector q x 4 + 64-bit lane), so
// that the packing in AddBlockAvx2 leaves the source offsets in sample order: byte m of the
// packed result comes from 128-bit half m / 8, from `a` or `b` by (m % 8) / 4, and from dword
// m % 4 of that.
constexpr std::array<int, 16> kJdSlot = [] {
  std::array<int, 16> slot{};
  int m = 0;
  for (int half = 0; half < 2; ++half)
    for (int ab = 0; ab < 2; ++ab)
      for (int d = 0; d < 4; ++d) {
        const int q = ab * 2 + (d & 1);
        const int lane = half * 2 + (d >> 1);
        slot[static_cast<std::size_t>(m++)] = q * 4 + lane;
      }
  return slot;
}();

// Puts the channel into fixed point when its position allows; false when it stays scalar.
bool TryFix(LiveChannel& l, double step) {
  l.fixed = false;
  if (!(l.position > 0) || !(step > 0) || !(step < 1)) return false;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(l.position);
  const int biased = static_cast<int>(bits >> 52);
  if (biased == 0) return false;
  const int shift = 1075 - biased;            // 52 - e
  if (shift < 0 || shift > 59) return false;  // 16 x 2^shift must fit in 64 bits
  const double r = step * PowerOfTwo(shift);  // exact, below 2^59
  const auto whole = static_cast<std::uint64_t>(r);
  const double frac = r - static_cast<double>(whole);  // exact
  if (frac == 0.5) return false;  // rounding would depend on the parity of the position
  l.shift = shift;
  l.p = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  l.d = whole + (frac > 0.5 ? 1 : 0);
  if (l.d == 0) return false;
  // A block's last advance must stay below the sound's end (length x 2^shift) and the binade's
  // end, and its 16-byte window inside the data: (p >> shift) + 16 <= length.
  const std::uint64_t length = l.length_samples;
  const auto scaled = [shift](std::uint64_t v) {
    return shift < 53 && v < (std::uint64_t{1} << (53 - shift)) ? v << shift : kBinadeEnd;
  };
  const std::uint64_t end = scaled(length);
  const std::uint64_t advance = kBlock * l.d;
  std::uint64_t p_max = end > advance ? end - advance : 0;
  p_max = std::min(p_max, length >= kBlock ? scaled(length - kBlock + 1) : 0);
  l.p_max = p_max;
  if (l.jd_d != l.d) {
    for (std::size_t m = 0; m < kBlock; ++m) l.jd[kJdSlot[m]] = m * l.d;
    l.jd_d = l.d;
  }
  l.fixed = true;
  return true;
}

inline bool BlockFits(const LiveChannel& l) { return l.p < l.p_max; }

inline void Unfix(LiveChannel& l) {
  l.position = static_cast<double>(l.p) * PowerOfTwo(-l.shift);  // exact
  l.fixed = false;
}

// Adds `m` samples of one channel into acc with the end check; true when the channel stopped.
bool MixScalar(LiveChannel& l, double step, std::int16_t* acc, std::size_t m) {
  for (std::size_t j = 0; j < m; ++j) {
    acc[j] = static_cast<std::int16_t>(acc[j] + l.data[static_cast<std::uint32_t>(l.position)]);
    if (AdvanceWithEndCheck(l, step)) return true;
  }
  return false;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLP_MIX_AVX2 1

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// The 16 source samples of one block of channel `l`, added to acc.
__attribute__((target("avx2"))) inline __m256i AddBlockAvx2(__m256i acc, const LiveChannel& l,
                                                            std::uint64_t p) {
  const std::uint64_t mask = (std::uint64_t{1} << l.shift) - 1;
  const __m256i base = _mm256_set1_epi64x(static_cast<long long>(p & mask));
  const __m128i shift = _mm_cvtsi32_si128(l.shift);
  const auto* jd = reinterpret_cast<const __m256i*>(l.jd);
  // Offsets of the 16 source samples from the first, 0 to 15, one per 64-bit lane.
  const __m256i q0 = _mm256_srl_epi64(_mm256_add_epi64(base, _mm256_loadu_si256(jd + 0)), shift);
  const __m256i q1 = _mm256_srl_epi64(_mm256_add_epi64(base, _mm256_loadu_si256(jd + 1)), shift);
  const __m256i q2 = _mm256_srl_epi64(_mm256_add_epi64(base, _mm256_loadu_si256(jd + 2)), shift);
  const __m256i q3 = _mm256_srl_epi64(_mm256_add_epi64(base, _mm256_loadu_si256(jd + 3)), shift);
  const __m256i a = _mm256_or_si256(q0, _mm256_slli_epi64(q1, 32));
  const __m256i b = _mm256_or_si256(q2, _mm256_slli_epi64(q3, 32));
  const __m256i w = _mm256_packs_epi32(a, b);
  const __m128i index = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
  const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.data + (p >> l.shift)));
  return _mm256_add_epi16(acc, _mm256_cvtepi8_epi16(_mm_shuffle_epi8(window, index)));
}

// x 250 in 32 bits, packed back to 16 bits with saturation: 16 output samples.
__attribute__((target("avx2"))) inline void StoreBlockAvx2(__m256i acc, std::int16_t* out) {
  const __m256i scale = _mm256_set1_epi16(static_cast<short>(kSampleScale));
  const __m256i lo = _mm256_mullo_epi16(acc, scale);
  const __m256i hi = _mm256_mulhi_epi16(acc, scale);
  const __m256i mixed =
      _mm256_packs_epi32(_mm256_unpacklo_epi16(lo, hi), _mm256_unpackhi_epi16(lo, hi));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), mixed);
}

// `blocks` whole blocks of channels that all fit them.
__attribute__((target("avx2"))) void MixRunAvx2(LiveChannel* live, int n, std::size_t blocks,
                                                std::int16_t* out) {
  std::uint64_t p[kChannelCount];
  for (int c = 0; c < n; ++c) p[c] = live[c].p;
  for (std::size_t b = 0; b < blocks; ++b) {
    __m256i acc = _mm256_setzero_si256();
    for (int c = 0; c < n; ++c) {
      acc = AddBlockAvx2(acc, live[c], p[c]);
      p[c] += kBlock * live[c].d;
    }
    StoreBlockAvx2(acc, out + b * kBlock);
  }
  for (int c = 0; c < n; ++c) live[c].p = p[c];
}

// One block in which some channels take the scalar path (their sums are in `extra`).
__attribute__((target("avx2"))) void MixMixedBlockAvx2(LiveChannel* const* fast, int n,
                                                       const std::int16_t* extra,
                                                       std::int16_t* out) {
  __m256i acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(extra));
  for (int c = 0; c < n; ++c) {
    acc = AddBlockAvx2(acc, *fast[c], fast[c]->p);
    fast[c]->p += kBlock * fast[c]->d;
  }
  StoreBlockAvx2(acc, out);
}

#endif

// Mixes `count` samples in doubles, in runs without end checks and single samples with them.
// Channels that stop are taken out of `live`.
void MixScalarPart(LiveChannel* live, int& n, double step, std::int16_t* out, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    if (n == 0) {
      std::fill(out + i, out + count, std::int16_t{0});
      return;
    }
    std::size_t run = std::min(count - i, kRunLimit);
    for (int c = 0; c < n; ++c) run = std::min(run, SafeRun(live[c], step, run));
    if (run > 0) {
      kMixRun[n](live, step, out + i, run);
      i += run;
      continue;
    }
    // One sample with the end check.
    std::int32_t sum = 0;
    for (int c = 0; c < n;) {
      LiveChannel& l = live[c];
      sum += l.data[static_cast<std::uint32_t>(l.position)];
      if (AdvanceWithEndCheck(l, step)) {
        live[c] = live[--n];
        continue;
      }
      ++c;
    }
    out[i++] = Saturate(sum * kSampleScale);
  }
}

// Mixes whole blocks while the block mixer can; returns the output samples done. Channels that
// stop are taken out of `live`; positions are left in doubles.
std::size_t MixBlocks(LiveChannel* live, int& n, double step, std::int16_t* out,
                      std::size_t count) {
  std::size_t i = 0;
#ifdef TOLP_MIX_AVX2
  if (!HaveAvx2() || !(step > 0) || !(step < 1)) return 0;
  while (i + kBlock <= count && n > 0) {
    // Whole blocks while every channel fits them.
    std::size_t run = (count - i) / kBlock;
    for (int c = 0; c < n; ++c) {
      LiveChannel& l = live[c];
      if (!l.fixed) TryFix(l, step);
      if (!l.fixed || !BlockFits(l)) {
        run = 0;
      } else if (run > 0) {
        run = std::min<std::size_t>(run, (l.p_max - l.p - 1) / (kBlock * l.d) + 1);
      }
    }
    if (run > 0) {
      MixRunAvx2(live, n, run, out + i);
      i += run * kBlock;
      continue;
    }
    // Some channel is near the end of its sound or a binade, or cannot be fixed. When only one
    // or two do not fit a block, the others take the block mixer and these add their samples in
    // doubles; otherwise the whole block is mixed in doubles.
    int fitting = 0;
    for (int c = 0; c < n; ++c) fitting += live[c].fixed && BlockFits(live[c]);
    if (n - fitting > 2) {
      for (int c = 0; c < n; ++c) {
        if (live[c].fixed) Unfix(live[c]);
      }
      MixScalarPart(live, n, step, out + i, kBlock);
      i += kBlock;
      continue;
    }
    LiveChannel* fast[kChannelCount];
    int fast_count = 0;
    alignas(32) std::int16_t extra[kBlock] = {};
    for (int c = 0; c < n;) {
      LiveChannel& l = live[c];
      if (l.fixed && BlockFits(l)) {
        fast[fast_count++] = &l;
        ++c;
        continue;
      }
      if (l.fixed) Unfix(l);
      if (MixScalar(l, step, extra, kBlock)) {
        live[c] = live[--n];  // not yet visited in this block: fast[] does not point at it
        continue;
      }
      ++c;
    }
    MixMixedBlockAvx2(fast, fast_count, extra, out + i);
    i += kBlock;
  }
  for (int c = 0; c < n; ++c) {
    if (live[c].fixed) Unfix(live[c]);
  }
#else
  (void)live;
  (void)n;
  (void)step;
  (void)out;
  (void)count;
#endif
  return i;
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
    LiveChannel& l = live[n++];
    l.position = ch.position;
    l.length = static_cast<double>(ch.length);
    l.data = reinterpret_cast<const std::int8_t*>(ch.data);
    l.channel = &ch;
    l.length_samples = ch.length;
    l.fixed = false;
    l.jd_d = 0;
  }

  const std::size_t done = MixBlocks(live, n, step, out, count);
  MixScalarPart(live, n, step, out + done, count - done);
  for (int c = 0; c < n; ++c) live[c].channel->position = live[c].position;
}

}  // namespace tolp::sound
