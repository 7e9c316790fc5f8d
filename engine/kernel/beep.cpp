// The process-wide beeper slot.
#include "engine/kernel/beep.h"

#include <atomic>

namespace tolp::kernel {
namespace {
std::atomic<Beeper*> g_beeper{nullptr};
}

void Beep(int frequency_hz, int duration_ms) {
  if (Beeper* b = g_beeper.load(std::memory_order_acquire)) b->Beep(frequency_hz, duration_ms);
}

void SetBeeper(Beeper* beeper) { g_beeper.store(beeper, std::memory_order_release); }

}  // namespace tolp::kernel
