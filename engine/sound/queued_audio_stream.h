// A queue of mixed sound in front of a pull device: the driver writes ahead, the device takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/kernel/audio_device.h"

namespace tolp::sound {

/// Samples written at stream positions ahead of a pull device (44100 Hz mono): the device's
/// callback takes them in order and counts every sample it is given, so that the count is the
/// real-time clock of whoever writes. A position the device reaches before anything was
/// written there is silence (nothing waits for the writer); what is written for a position the
/// device has passed is dropped. While held the device is given silence and the count stands.
///
/// Where no device is given or it does not open, a NullAudioDevice (real-time pacing) stands in,
/// so the count still moves in real time.
class QueuedAudioStream {
 public:
  /// Reads steady time in microseconds (for the position between two pulls); the machine's
  /// steady clock when empty.
  using SteadyMicros = std::function<std::int64_t()>;

  explicit QueuedAudioStream(kernel::AudioDevice* device, SteadyMicros steady = {});
  ~QueuedAudioStream();
  QueuedAudioStream(const QueuedAudioStream&) = delete;
  QueuedAudioStream& operator=(const QueuedAudioStream&) = delete;

  /// Opens the stream; true when the given device opened (false: the stand-in runs).
  bool Open();
  /// Closes it; no pull runs once this returns.
  void Close();

  /// Samples the device has taken since the open (silence it was given included).
  std::int64_t taken() const;
  /// The position the listener hears now: taken(), moved on through the block the device took
  /// last at the rate it plays (never past it, never back, standing while held).
  std::int64_t heard();
  /// The position just past the last sample written.
  std::int64_t written_end() const;
  /// The size of the device's last pull (its block), in samples.
  std::int64_t block() const;

  /// Puts `samples` at stream position `at` (what lies before the device's position is
  /// dropped; a gap before `at` stays silence).
  void Write(std::int64_t at, std::span<const std::int16_t> samples);
  /// Forgets everything written and not yet taken.
  void Discard();

  /// Holds the stream (silence, the count stands) or lets it go on; the device is held too.
  void SetHeld(bool held);
  bool held() const;

  /// The device's pull callback (public for devices driven by tests).
  void Pull(std::int16_t* out, std::size_t count);

 private:
  std::int64_t Steady() const;

  kernel::AudioDevice* device_;
  std::unique_ptr<kernel::AudioDevice> stand_in_;
  kernel::AudioDevice* open_ = nullptr;
  SteadyMicros steady_;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::int16_t> ring_;
  std::int64_t taken_ = 0;        // samples the device took
  std::int64_t written_end_ = 0;  // positions [taken_, written_end_) hold written samples
  std::int64_t last_pull_us_ = 0;
  std::int64_t last_block_ = 0;
  std::int64_t heard_ = 0;  // the last position heard() gave
  bool held_ = false;
};

}  // namespace tolp::sound
