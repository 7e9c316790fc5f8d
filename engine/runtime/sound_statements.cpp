// Sound statements: start, stop and wait for channels, and the sample rate.
#include "engine/runtime/statements.h"

namespace tolp::statements {

void StartSound(WorkArea&) {}
void StopChannels(WorkArea&) {}
void WaitChannels(WorkArea&) {}
void SetSampleRate(WorkArea&) {}

}  // namespace tolp::statements
