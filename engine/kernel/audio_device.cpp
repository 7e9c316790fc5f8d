// The platform's audio device.
#include "engine/kernel/audio_device.h"

#include "engine/kernel/platform.h"

namespace tolp::kernel {

AudioDevice* GetAudioDevice() { return CurrentPlatform().audio; }

}  // namespace tolp::kernel
