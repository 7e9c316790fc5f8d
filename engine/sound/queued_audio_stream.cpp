// The queue of mixed sound in front of a pull device.
#include "engine/sound/queued_audio_stream.h"

#include <algorithm>
#include <chrono>

#include "engine/sound/null_audio_device.h"

namespace tolp::sound {

// Samples are written at absolute stream positions into a ring, and the open device's callback
// takes them in order, so the number taken serves as the writer's clock. Write fills positions
// ahead of taken_, Pull moves taken_ on whether or not anything was written, and heard() estimates
// from the time of the last pull how far into that block the listener is. mutex_ guards the ring
// and the counters between the device's thread and the callers. open_ lies outside it and belongs
// to Open, Close and SetHeld.
QueuedAudioStream::QueuedAudioStream(kernel::AudioDevice* device, SteadyMicros steady)
    : device_(device), steady_(std::move(steady)), ring_(1 << 15) {}

QueuedAudioStream::~QueuedAudioStream() { Close(); }

std::int64_t QueuedAudioStream::Steady() const {
  if (steady_) return steady_();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool QueuedAudioStream::Open() {
  // Ends the pulls of an earlier open. Neither Close nor Open resets the ring or the counters, so
  // a reopened stream counts on from where it stood.
  Close();
  auto pull = [this](std::int16_t* out, std::size_t count) { Pull(out, count); };
  if (device_) {
    // The stream runs all the time: its count is the driver's clock.
    device_->SetSounding([] { return true; });
    if (device_->Open(pull)) {
      open_ = device_;
      return true;
    }
  }
  if (!stand_in_) stand_in_ = std::make_unique<NullAudioDevice>();
  if (stand_in_->Open(pull)) open_ = stand_in_.get();
  return false;
}

void QueuedAudioStream::Close() {
  // mutex_ is not taken here: a device's Close may wait for a callback in progress, and that
  // callback needs mutex_ in Pull.
  if (open_) open_->Close();
  open_ = nullptr;
}

void QueuedAudioStream::Pull(std::int16_t* out, std::size_t count) {
  std::lock_guard lock(mutex_);
  if (held_) {
    std::fill_n(out, count, std::int16_t{0});
    return;
  }
  // The ring's size is a power of two (it starts at 32768 and only doubles), so masking gives
  // position modulo size: position 32770 lies in slot 2.
  const std::int64_t mask = static_cast<std::int64_t>(ring_.size()) - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t at = taken_ + static_cast<std::int64_t>(i);
    out[i] = at < written_end_ ? ring_[static_cast<std::size_t>(at & mask)] : std::int16_t{0};
  }
  // The whole block counts even where it was silence, so taken_ can pass written_end_; Write and
  // written_end() take the larger of the two for that reason.
  taken_ += static_cast<std::int64_t>(count);
  last_block_ = static_cast<std::int64_t>(count);
  last_pull_us_ = Steady();
}

std::int64_t QueuedAudioStream::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::int64_t QueuedAudioStream::heard() {
  std::lock_guard lock(mutex_);
  if (!held_) {
    const std::int64_t elapsed = std::max<std::int64_t>(0, Steady() - last_pull_us_);
    // With 10000 us since a pull of 1024 samples, 441 have played at 44100 Hz; if taken_ is 4096,
    // the position is 4096 - 1024 + 441 = 3513. A late next pull leaves it standing at taken_.
    const std::int64_t played = std::min(last_block_, elapsed * kernel::kOutputRateHz / 1000000);
    heard_ = std::max(heard_, taken_ - last_block_ + played);
  }
  return heard_;
}

std::int64_t QueuedAudioStream::written_end() const {
  std::lock_guard lock(mutex_);
  return std::max(written_end_, taken_);
}

std::int64_t QueuedAudioStream::block() const {
  std::lock_guard lock(mutex_);
  return last_block_;
}

void QueuedAudioStream::Write(std::int64_t at, std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  std::int64_t first = at;
  std::size_t skip = 0;
  // Positions the device has passed, or that hold samples already, are not written again.
  const std::int64_t from = std::max(taken_, written_end_);
  if (first < from) {
    // With from at 1000, 300 samples written at 900 lose their first 100 and fill 1000 to 1199.
    // Written at 600, all 300 are skipped, first equals end and nothing is stored.
    skip = static_cast<std::size_t>(
        std::min<std::int64_t>(from - first, static_cast<std::int64_t>(samples.size())));
    first += static_cast<std::int64_t>(skip);
  }
  const std::int64_t end = at + static_cast<std::int64_t>(samples.size());
  if (end <= first) return;
  const std::int64_t keep_from = std::min(taken_, first);
  if (end - keep_from > static_cast<std::int64_t>(ring_.size())) {
    std::size_t size = ring_.size();
    while (end - keep_from > static_cast<std::int64_t>(size)) size *= 2;
    std::vector<std::int16_t> grown(size);
    const std::int64_t old_mask = static_cast<std::int64_t>(ring_.size()) - 1;
    const std::int64_t new_mask = static_cast<std::int64_t>(size) - 1;
    // Samples are moved by position, not by slot, as the mask changes: position 40000 is slot 7232
    // of 32768 but slot 40000 of 65536.
    for (std::int64_t p = taken_; p < written_end_; ++p)
      grown[static_cast<std::size_t>(p & new_mask)] = ring_[static_cast<std::size_t>(p & old_mask)];
    ring_.swap(grown);
  }
  const std::int64_t mask = static_cast<std::int64_t>(ring_.size()) - 1;
  // A gap between what was written and `first` is silence.
  for (std::int64_t p = std::max(written_end_, taken_); p < first; ++p)
    ring_[static_cast<std::size_t>(p & mask)] = 0;
  for (std::int64_t p = first; p < end; ++p)
    ring_[static_cast<std::size_t>(p & mask)] = samples[skip + static_cast<std::size_t>(p - first)];
  written_end_ = end;
}

void QueuedAudioStream::Discard() {
  std::lock_guard lock(mutex_);
  // The old samples stay in the ring but no longer count as written, so the next Write can fill
  // the same positions from taken_ on.
  written_end_ = taken_;
}

void QueuedAudioStream::SetHeld(bool held) {
  {
    std::lock_guard lock(mutex_);
    if (held == held_) return;
    if (held) {
      // The position stands where it was heard.
      const std::int64_t elapsed = std::max<std::int64_t>(0, Steady() - last_pull_us_);
      heard_ =
          std::max(heard_, taken_ - last_block_ +
                               std::min(last_block_, elapsed * kernel::kOutputRateHz / 1000000));
    } else {
      // The device goes on from its count; the part of the block heard before the hold is not
      // heard again.
      last_pull_us_ = Steady();
    }
    held_ = held;
  }
  if (open_) open_->SetHeld(held);
}

bool QueuedAudioStream::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace tolp::sound
