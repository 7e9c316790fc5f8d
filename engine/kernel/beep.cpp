// Beeps through the platform's beeper.
#include "engine/kernel/beep.h"

#include "engine/kernel/platform.h"

namespace tolp::kernel {

void Beep(int frequency_hz, int duration_ms) {
  if (Beeper* b = CurrentPlatform().beeper) b->Beep(frequency_hz, duration_ms);
}

}  // namespace tolp::kernel
