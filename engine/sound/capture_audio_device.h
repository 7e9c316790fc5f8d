// An audio device that captures the mixed stream, pulled in step with a virtual clock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"

namespace tolp::sound {

/// While open, every advance of the virtual clock pulls the samples that fall due (44100 per
/// second of clock time) through the callback and keeps them. Used by the offline renderer and
/// the tests: the stream is exact and deterministic.
class CaptureAudioDevice final : public kernel::AudioDevice {
 public:
  explicit CaptureAudioDevice(kernel::VirtualClock& clock);
  ~CaptureAudioDevice() override;

  bool Open(Callback callback) override;
  void Close() override;

  /// Discards what was captured; sample 0 is now the clock's current time.
  void StartTimeline();
  /// The samples captured since the open or the last StartTimeline.
  const std::vector<std::int16_t>& samples() const { return samples_; }

 private:
  void PullTo(std::int64_t now_us);

  kernel::VirtualClock& clock_;
  Callback callback_;
  bool open_ = false;
  std::int64_t origin_us_ = 0;
  std::vector<std::int16_t> samples_;
};

}  // namespace tolp::sound
