// An audio device that captures the mixed stream, pulled in step with a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"

namespace tolp::sound {

/// While open, every advance of the virtual clock pulls the samples that fall due (44100 per
/// second of clock time) through the callback and keeps them. Sample i of the timeline belongs
/// to clock time origin + i / 44100 s: after an advance to now_us, exactly
/// (now_us - origin_us) * 44100 / 1000000 samples (integer division) have been pulled. The
/// pulls run on the thread that advances the clock. Used by the offline renderer and the
/// tests: the stream is exact and deterministic.
///
/// Typical use: SetClock(&clock); SetAudioDevice(&capture); InitSound(); StartTimeline(); run
/// the script; a sound started at clock time T after the StartTimeline begins at sample
/// T x 44100 (within the one pull in progress when it starts).
class CaptureAudioDevice final : public kernel::AudioDevice {
 public:
  explicit CaptureAudioDevice(kernel::VirtualClock& clock);
  ~CaptureAudioDevice() override;
  CaptureAudioDevice(const CaptureAudioDevice&) = delete;
  CaptureAudioDevice& operator=(const CaptureAudioDevice&) = delete;

  /// Starts the timeline at the clock's current time and listens to the clock's advances.
  bool Open(Callback callback) override;
  /// Stops listening; no callback runs once this returns. What was captured stays.
  void Close() override;
  bool is_open() const;

  /// Discards what was captured; sample 0 is now the clock's current time.
  void StartTimeline();
  /// Until the next StartTimeline (or Open, RestoreTimeline), pulls only count their samples as
  /// silence: the callback is not run and nothing is written, and a take gives zeros for them.
  /// For a stream known to be silent meanwhile: a playback's settling second, before anything
  /// can sound.
  void CountSilenceUntilTimeline();
  /// The samples captured since the open or the last StartTimeline (or take), without the
  /// silence only counted. Read it while the clock stands still (no thread advancing it);
  /// otherwise use TakeSamples.
  std::span<const std::int16_t> samples() const { return {buffer_.get(), size_}; }
  /// Hands the captured samples out and empties the capture (the timeline goes on counting
  /// from where it was).
  std::vector<std::int16_t> TakeSamples();
  /// Samples pulled since the open or the last StartTimeline (taken ones included).
  std::int64_t samples_pulled() const;
  /// Where sample 0 of the timeline lies on the clock.
  std::int64_t origin_us() const;
  /// Puts the timeline where a saved run had it (sample 0 at `origin_us`, `pulled` samples
  /// pulled) and discards what was captured.
  void RestoreTimeline(std::int64_t origin_us, std::int64_t pulled);

 private:
  void PullTo(std::int64_t now_us);
  /// Drops the kept samples and the counted silence, and counts no more (under the lock).
  void Discard();
  /// Room for `more` samples after the kept ones, left uninitialised: the pull writes them all.
  void Grow(std::size_t more);

  kernel::VirtualClock& clock_;
  mutable std::mutex mutex_;  // guards everything below
  Callback callback_;
  bool open_ = false;
  std::int64_t origin_us_ = 0;
  std::int64_t pulled_ = 0;
  // The captured samples: the first size_ of capacity_. A plain buffer rather than a vector, so
  // that the room a pull writes into is not zeroed first; it is kept across takes and timelines.
  std::unique_ptr<std::int16_t[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool counting_silence_ = false;
  std::size_t silence_ = 0;  // samples counted as silence, after the kept ones, not taken yet
};

}  // namespace tolp::sound
