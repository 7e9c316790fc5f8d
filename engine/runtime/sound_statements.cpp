// Sound statements: start, stop and wait for channels, and the sample rate.
#include "engine/runtime/evaluator.h"
#include "engine/runtime/reader.h"
#include "engine/runtime/statements.h"
#include "engine/sound/mixer.h"

namespace tolp::statements {
namespace {
constexpr std::int32_t kAnyFreeChannel = 255;
}

// "pc" x sound [ "." | "," slot [ "." ] ]   (x: one passed-over character, already consumed)
// Without a slot the first free channel is used; a "." makes the sound loop.
void StartSound(WorkArea& wa) {
  const std::int32_t sound = EvalValue(wa);
  std::int32_t slot = kAnyFreeChannel;
  std::int32_t loop = 0;
  if (TakeIf(wa, '.')) {
    loop = 1;
  } else if (TakeIf(wa, ',')) {
    slot = EvalValue(wa);
    if (TakeIf(wa, '.')) loop = 1;
  }
  sound::StartSound(wa.mixer, wa.sound, sound, slot, loop);
}

// "ps" x mask
void StopChannels(WorkArea& wa) { sound::StopChannels(wa.mixer, EvalValue(wa)); }

// "pwt" mask: waits until none of the masked channels plays (a wait the interpreter step
// resumes; mask 0 or channels that have ended already go on at once).
void WaitChannels(WorkArea& wa) {
  const std::int32_t mask = EvalValue(wa);
  if ((mask & sound::PlayingChannels(wa.mixer)) == 0) return;
  wa.interp.wait = Wait{};
  wa.interp.wait.kind = WaitKind::kChannels;
  wa.interp.wait.mask = mask;
}

// "ra" "te" rate: a negative rate ends the statement and changes nothing.
void SetSampleRate(WorkArea& wa) {
  const std::int32_t rate = EvalValue(wa);
  if (rate < 0) return;
  sound::SetSampleRate(wa.mixer, rate);
}

}  // namespace tolp::statements
