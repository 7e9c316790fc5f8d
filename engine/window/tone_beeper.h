// Beeps as tones of the asked pitch and length on an audio device of their own.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/kernel/beep.h"

namespace tolp::window {

/// Plays a square-wave tone: into the presentation's SDL stream while one is open, otherwise
/// through an SDL audio queue of its own (opened again when it was lost); where no audio device
/// opens, falls back to the platform's beep.
class ToneBeeper final : public kernel::Beeper {
 public:
  ToneBeeper() = default;
  ~ToneBeeper() override;
  ToneBeeper(const ToneBeeper&) = delete;
  ToneBeeper& operator=(const ToneBeeper&) = delete;

  void Beep(int frequency_hz, int duration_ms) override;

 private:
  bool Open();

  std::mutex mutex_;
  std::uint32_t device_ = 0;  // SDL audio device id; 0 when none
};

}  // namespace tolp::window
