// The capture audio device: pulls the stream whenever the virtual clock advances.
#include "engine/sound/capture_audio_device.h"

#include <algorithm>
#include <cstring>

namespace tolp::sound {
namespace {
// The least room the buffer is given (a quarter of a second), and the most it keeps after a take
// (four seconds): a run that takes its sound as it goes reuses one small buffer, and one that
// takes a long capture at once does not hold that much memory afterwards.
constexpr auto kLeastRoomSamples = static_cast<std::size_t>(kernel::kOutputRateHz / 4);
constexpr auto kMostKeptSamples = static_cast<std::size_t>(4 * kernel::kOutputRateHz);
}  // namespace

CaptureAudioDevice::CaptureAudioDevice(kernel::VirtualClock& clock) : clock_(clock) {}

// The listener given to the clock captures this, so it must be removed before the object goes.
CaptureAudioDevice::~CaptureAudioDevice() { Close(); }

bool CaptureAudioDevice::Open(Callback callback) {
  Close();
  {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    open_ = true;
    origin_us_ = clock_.NowMicros();
    pulled_ = 0;
    Discard();
  }
  clock_.SetAdvanceListener([this](std::int64_t now_us) { PullTo(now_us); });
  return true;
}

void CaptureAudioDevice::Close() {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    // Cleared under the lock, which is released before the listener is removed: a PullTo being
    // waited for needs mutex_ to finish.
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
  Discard();
  pulled_ = 0;
  origin_us_ = clock_.NowMicros();
}

void CaptureAudioDevice::CountSilenceUntilTimeline() {
  std::lock_guard lock(mutex_);
  counting_silence_ = true;
}

std::vector<std::int16_t> CaptureAudioDevice::TakeSamples() {
  std::lock_guard lock(mutex_);
  std::vector<std::int16_t> out;
  if (silence_ == 0) {
    out.assign(buffer_.get(), buffer_.get() + size_);
  } else {
    out.resize(size_ + silence_);  // the counted silence follows the kept samples
    if (size_ != 0) std::memcpy(out.data(), buffer_.get(), size_ * sizeof(std::int16_t));
  }
  size_ = 0;
  silence_ = 0;
  if (capacity_ > kMostKeptSamples) {
    buffer_.reset();
    capacity_ = 0;
  }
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
  Discard();
  origin_us_ = origin_us;
  pulled_ = pulled;
}

void CaptureAudioDevice::Discard() {
  size_ = 0;
  counting_silence_ = false;
  silence_ = 0;
}

void CaptureAudioDevice::PullTo(std::int64_t now_us) {
  std::lock_guard lock(mutex_);
  if (!open_ || !callback_) return;
  const std::int64_t due = (now_us - origin_us_) * kernel::kOutputRateHz / 1000000;
  if (due <= pulled_) return;
  const auto count = static_cast<std::size_t>(due - pulled_);
  pulled_ = due;
  if (counting_silence_) {
    silence_ += count;
    return;
  }
  Grow(count);
  callback_(buffer_.get() + size_, count);
  size_ += count;
}

void CaptureAudioDevice::Grow(std::size_t more) {
  if (capacity_ - size_ >= more) return;
  const std::size_t room = std::max({size_ + more, 2 * capacity_, kLeastRoomSamples});
  std::unique_ptr<std::int16_t[]> grown(new std::int16_t[room]);  // not value-initialised
  if (size_ != 0) std::memcpy(grown.get(), buffer_.get(), size_ * sizeof(std::int16_t));
  buffer_ = std::move(grown);
  capacity_ = room;
}

}  // namespace tolp::sound
