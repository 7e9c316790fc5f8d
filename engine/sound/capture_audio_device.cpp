// The capture audio device.
#include "engine/sound/capture_audio_device.h"

namespace tolp::sound {

CaptureAudioDevice::CaptureAudioDevice(kernel::VirtualClock& clock) : clock_(clock) {}
CaptureAudioDevice::~CaptureAudioDevice() { Close(); }
bool CaptureAudioDevice::Open(Callback callback) {
  callback_ = std::move(callback);
  open_ = true;
  return true;
}
void CaptureAudioDevice::Close() { open_ = false; }
void CaptureAudioDevice::StartTimeline() {
  samples_.clear();
  origin_us_ = clock_.NowMicros();
}
void CaptureAudioDevice::PullTo(std::int64_t) {}

}  // namespace tolp::sound
