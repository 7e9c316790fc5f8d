// The process-wide audio device slot.
#include "engine/kernel/audio_device.h"

#include <atomic>

namespace tolp::kernel {
namespace {
std::atomic<AudioDevice*> g_device{nullptr};
}

AudioDevice* GetAudioDevice() { return g_device.load(std::memory_order_acquire); }

void SetAudioDevice(AudioDevice* device) { g_device.store(device, std::memory_order_release); }

}  // namespace tolp::kernel
