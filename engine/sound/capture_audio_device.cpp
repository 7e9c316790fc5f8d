// The capture audio device: pulls the stream whenever the virtual clock advances.
#include "engine/sound/capture_audio_device.h"

#include <algorithm>

namespace tolp::sound {
namespace {
constexpr auto kFirstReserveSamples = static_cast<std::size_t>(2 * kernel::kOutputRateHz);  // 2 s
}  // namespace

CaptureAudioDevice::CaptureAudioDevice(kernel::VirtualClock& clock) : clock_(clock) {}

CaptureAudioDevice::~CaptureAudioDevice() { Close(); }

bool CaptureAudioDevice::Open(Callback callback) {
  Close();
  {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    open_ = true;
    origin_us_ = clock_.NowMicros();
    pulled_ = 0;
    samples_.clear();
  }
  clock_.SetAdvanceListener([this](std::int64_t now_us) { PullTo(now_us); });
  return true;
}

void CaptureAudioDevice::Close() {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
  }
  // Waits for a pull in progress on another thread; none starts afterwards.
  clock_.SetAdvanceListener(nullptr);
}

bool CaptureAudioDevice::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void CaptureAudioDevice::StartTimeline() {
  std::lock_guard lock(mutex_);
  samples_.clear();
  pulled_ = 0;
  origin_us_ = clock_.NowMicros();
}

std::vector<std::int16_t> CaptureAudioDevice::TakeSamples() {
  std::lock_guard lock(mutex_);
  std::vector<std::int16_t> out;
  out.swap(samples_);
  return out;
}

std::int64_t CaptureAudioDevice::samples_pulled() const {
  std::lock_guard lock(mutex_);
  return pulled_;
}

std::int64_t CaptureAudioDevice::origin_us() const {
  std::lock_guard lock(mutex_);
  return origin_us_;
}

void CaptureAudioDevice::RestoreTimeline(std::int64_t origin_us, std::int64_t pulled) {
  std::lock_guard lock(mutex_);
  samples_.clear();
  origin_us_ = origin_us;
  pulled_ = pulled;
}

void CaptureAudioDevice::PullTo(std::int64_t now_us) {
  std::lock_guard lock(mutex_);
  if (!open_ || !callback_) return;
  const std::int64_t due = (now_us - origin_us_) * kernel::kOutputRateHz / 1000000;
  if (due <= pulled_) return;
  const auto count = static_cast<std::size_t>(due - pulled_);
  const std::size_t first = samples_.size();
  // A timeline that has just begun gets room for its first seconds at once, instead of a
  // buffer grown pull by pull (a run that takes its sound only at the end, as the fuzz
  // targets do, copied it a dozen times over).
  if (samples_.capacity() == 0 && pulled_ == 0) {
    samples_.reserve(std::max<std::size_t>(count, kFirstReserveSamples));
  }
  samples_.resize(first + count);
  callback_(samples_.data() + first, count);
  pulled_ = due;
}

}  // namespace tolp::sound
