// The beep seam: an audible tone of a given pitch and length.
#pragma once

namespace tolp::kernel {

class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep(int frequency_hz, int duration_ms) = 0;
};

/// Sounds a beep through the beeper of the platform in force; nothing when it has none.
void Beep(int frequency_hz, int duration_ms);

}  // namespace tolp::kernel
