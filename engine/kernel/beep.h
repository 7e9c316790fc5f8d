// The beep seam: an audible tone of a given pitch and length.
#pragma once

namespace tolp::kernel {

class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep(int frequency_hz, int duration_ms) = 0;
};

/// Sounds a beep through the installed beeper; does nothing when none is installed.
void Beep(int frequency_hz, int duration_ms);

/// Installs the process-wide beeper (nullptr: none). The caller keeps ownership.
void SetBeeper(Beeper* beeper);

}  // namespace tolp::kernel
