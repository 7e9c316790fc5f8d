// An audio device with no sound: pulls the mixed stream at 44100 samples a second of real time.
#pragma once

#include "engine/kernel/audio_device.h"

namespace tolp::sound {

/// Keeps mixing passes running in real time where no sound device is available (or the device
/// went away), so that sounds end on time and channel waits end.
class NullAudioDevice final : public kernel::AudioDevice {
 public:
  NullAudioDevice();
  ~NullAudioDevice() override;
  bool Open(Callback callback) override;
  void Close() override;
};

}  // namespace tolp::sound
