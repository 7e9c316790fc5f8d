// The null audio device.
#include "engine/sound/null_audio_device.h"

namespace tolp::sound {

NullAudioDevice::NullAudioDevice() = default;
NullAudioDevice::~NullAudioDevice() { Close(); }
bool NullAudioDevice::Open(Callback) { return true; }
void NullAudioDevice::Close() {}

}  // namespace tolp::sound
