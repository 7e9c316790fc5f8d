// The real-time driver: passes that advance a stepped playback toward the heard time.
#include "engine/runtime/real_time_driver.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "engine/kernel/keyboard.h"

namespace tolp {
namespace {

constexpr std::int64_t kRate = kernel::kOutputRateHz;
constexpr std::int64_t kMicros = 1000000;
// A pass advances in at most this many pieces; past them it goes to its target at once (a run
// that changes something at every poll).
constexpr int kMaxPieces = 4096;
// The shortest sleep between passes.
constexpr std::int64_t kMinSleepUs = 1000;
// A typed character (no release of its own) is logged with the hold a replay gives it.
constexpr std::int64_t kTypedHoldUs = 100000;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string KeyEventName(const KeyEvent& key) {
  if (key.character != 0) return std::string(1, static_cast<char>(key.character));
  switch (key.virtual_key) {
    case kernel::kVkSpace:
      return "space";
    case kernel::kVkEnter:
      return "enter";
    case kernel::kVkTab:
      return "tab";
    default:
      break;
  }
  if (key.virtual_key >= kernel::kVkF1 && key.virtual_key <= kernel::kVkF10)
    return "f" + std::to_string(key.virtual_key - kernel::kVkF1 + 1);
  return {};
}

RealTimeDriver::RealTimeDriver(Playback& playback, sound::QueuedAudioStream& stream, FrameSink sink)
    : playback_(playback), stream_(stream), sink_(std::move(sink)), held_(256, 0) {}

RealTimeDriver::~RealTimeDriver() { Shutdown(); }

bool RealTimeDriver::Start() {
  try {
    thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void RealTimeDriver::Shutdown() {
  if (thread_.joinable()) {
    thread_.request_stop();
    playback_.RequestStop();
    Wake();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  playback_.Stop();
  stream_.Close();
}

void RealTimeDriver::Loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const std::int64_t sleep_us = Pump();
    if (virtual_wall_ && sleep_us >= 0) {
      // In steps of at most the lead: an advance pulls the stream through the mixer, and a
      // load or a stop meanwhile waits for the pull in progress.
      virtual_wall_->Advance(std::min(sleep_us, kLeadUs));
      std::this_thread::yield();
      std::lock_guard lock(wake_mutex_);
      woken_ = false;
      continue;
    }
    std::unique_lock lock(wake_mutex_);
    const auto woken = [this] { return woken_; };
    if (sleep_us < 0) {
      wake_cv_.wait(lock, stop, woken);
    } else {
      wake_cv_.wait_for(lock, stop, std::chrono::microseconds(sleep_us), woken);
    }
    woken_ = false;
  }
}

void RealTimeDriver::Wake() {
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

int RealTimeDriver::Load(const std::string& path) {
  // A statement in progress ends at its next stop check, so that the pass lets go at once.
  playback_.RequestStop();
  {
    std::lock_guard lock(input_mutex_);
    path_ = path;
  }
  int loaded = 0;
  {
    std::lock_guard lock(mutex_);
    // The stream opens again for each run: a device lost meanwhile (the null output stands in
    // for it) is looked for afresh.
    if (thread_.joinable()) stream_.Open();
    playback_.ClearKeys();
    loaded = playback_.Load(path);
    StartedRun();
  }
  Wake();
  return loaded;
}

int RealTimeDriver::Rerun() {
  std::string path;
  {
    std::lock_guard lock(input_mutex_);
    path = path_;
  }
  if (path.empty()) return 0;
  return Load(path);
}

void RealTimeDriver::StopRun() {
  playback_.RequestStop();
  {
    std::lock_guard lock(mutex_);
    playback_.Stop();
    paused_ = false;
    stream_.SetHeld(false);
  }
  Wake();
}

void RealTimeDriver::StartedRun() {
  paused_ = false;
  stream_.SetHeld(false);
  // The sound of the last run stops where the listener is; the new run's clock starts there.
  stream_.Discard();
  zero_position_ = stream_.heard() + FloorDiv(-playback_.now_us() * kRate, kMicros);
  sound_taken_ = 0;
  floor_us_ = INT64_MIN;
  // The frame the new run starts from is the last one shown until the run hands one over.
  playback_.TakeFrame(shown_);
  frames_.clear();
  log_.clear();
  std::fill(held_.begin(), held_.end(), 0);
  {
    std::lock_guard lock(input_mutex_);
    input_.clear();
    published_log_.clear();
  }
}

void RealTimeDriver::SetPaused(bool paused) {
  // Without the pass's lock: a pass in progress ends as it would have, the next one stands.
  if (paused && !playback_.running()) return;
  paused_.store(paused);
  stream_.SetHeld(paused);
  Wake();
}

bool RealTimeDriver::paused() const { return paused_.load(); }

void RealTimeDriver::KeyDown(int virtual_key, bool down) {
  if (virtual_key < 0 || virtual_key > 255) return;
  {
    std::lock_guard lock(input_mutex_);
    input_.push_back({down ? Input::kDown : Input::kUp, virtual_key, 0});
  }
  Wake();
}

void RealTimeDriver::TypeCharacter(unsigned char code) {
  {
    std::lock_guard lock(input_mutex_);
    input_.push_back({Input::kTyped, -1, code});
  }
  Wake();
}

void RealTimeDriver::ReleaseKeys() {
  {
    std::lock_guard lock(input_mutex_);
    input_.push_back({Input::kReleaseAll, -1, 0});
  }
  Wake();
}

bool RealTimeDriver::Reposition(const std::function<bool(Playback&)>& change,
                                std::vector<KeyEvent> keys, std::int64_t at_us) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    moved = RepositionLocked(change, std::move(keys), at_us);
  }
  Wake();
  return moved;
}

void RealTimeDriver::RepositionLater(std::function<bool(Playback&)> change,
                                     std::vector<KeyEvent> keys, std::int64_t at_us) {
  {
    std::lock_guard lock(input_mutex_);
    // One asked for earlier and not begun yet is not wanted any more.
    pending_ = std::make_unique<PendingReposition>(
        PendingReposition{std::move(change), std::move(keys), at_us});
  }
  Wake();
}

void RealTimeDriver::DropRepositions() {
  {
    std::lock_guard lock(input_mutex_);
    pending_.reset();
  }
  // One in progress ends before this returns.
  std::lock_guard lock(mutex_);
}

void RealTimeDriver::RunPendingRepositions() {
  for (;;) {
    std::unique_ptr<PendingReposition> next;
    {
      std::lock_guard lock(input_mutex_);
      next = std::move(pending_);
    }
    if (!next) return;
    RepositionLocked(next->change, std::move(next->keys), next->at_us);
  }
}

bool RealTimeDriver::RepositionLocked(const std::function<bool(Playback&)>& change,
                                      std::vector<KeyEvent> keys, std::int64_t at_us) {
  {
    if (!change(playback_)) return false;
    {
      std::lock_guard input_lock(input_mutex_);
      input_.clear();
    }
    // The listener hears the playback's time now; the sound ahead is that of the new moment.
    stream_.Discard();
    // The next sample the device takes is the moment's own. The stream's positions keep to
    // script time, so the sound mixed from the playback's clock on lands where it belongs: the
    // part before the moment is never played.
    const std::int64_t now = std::max(at_us, playback_.now_us());
    zero_position_ = stream_.taken() + FloorDiv(-now * kRate, kMicros);
    sound_taken_ = playback_.samples_mixed();
    // Until the listener has heard what the device held already, the clock reads the moment.
    floor_us_ = now;
    for (PendingFrame& f : frames_) spare_frames_.push_back(std::move(f.frame));
    frames_.clear();
    playback_.TakeFrame(shown_);
    if (sink_) sink_(shown_, now);
    log_ = std::move(keys);
    std::fill(held_.begin(), held_.end(), 0);
    for (std::size_t i = 0; i < log_.size(); ++i) {
      const KeyEvent& k = log_[i];
      if (k.hold_us == KeySchedule::kHeld && k.virtual_key >= 0 && k.virtual_key < 256)
        held_[static_cast<std::size_t>(k.virtual_key)] = i + 1;
    }
    PublishLog();
  }
  return true;
}

std::vector<KeyEvent> RealTimeDriver::key_log_as_held() const {
  std::lock_guard lock(input_mutex_);
  return published_log_;
}

void RealTimeDriver::PublishLog() {
  std::lock_guard lock(input_mutex_);
  published_log_ = log_;
}

std::vector<KeyEvent> RealTimeDriver::key_log() const {
  std::lock_guard lock(mutex_);
  std::vector<KeyEvent> log = log_;
  const std::int64_t now = playback_.now_us();
  for (KeyEvent& k : log) {
    if (k.hold_us == KeySchedule::kHeld) k.hold_us = std::max<std::int64_t>(1, now - k.at_us);
  }
  return log;
}

void RealTimeDriver::ApplyInput() {
  std::vector<Input> input;
  {
    std::lock_guard lock(input_mutex_);
    input.swap(input_);
  }
  if (input.empty() || !playback_.running() || playback_.ended()) return;
  // The next moment of the playback: what a key changes takes effect there.
  const std::int64_t at = std::max<std::int64_t>(0, playback_.now_us() + 1);
  auto release = [&](int vk) {
    const std::size_t entry = held_[static_cast<std::size_t>(vk)];
    if (entry == 0) return;
    held_[static_cast<std::size_t>(vk)] = 0;
    KeyEvent& k = log_[entry - 1];
    const std::int64_t end = k.at_us + LoggedHoldMicros(at - k.at_us);
    playback_.ReleaseKeyAt(entry - 1, end);
    k.hold_us = end - k.at_us;
  };
  for (const Input& in : input) {
    switch (in.kind) {
      case Input::kDown: {
        // Keys pressed while paused are dropped; one held already is not pressed again.
        if (paused_ || held_[static_cast<std::size_t>(in.virtual_key)] != 0) break;
        const std::size_t index = playback_.PressKeyAt(at, in.virtual_key, 0);
        if (index != log_.size()) break;  // someone else scheduled keys: not ours to log
        log_.push_back({at, KeySchedule::kHeld, in.virtual_key, 0});
        held_[static_cast<std::size_t>(in.virtual_key)] = log_.size();
        break;
      }
      case Input::kUp:
        release(in.virtual_key);
        break;
      case Input::kTyped: {
        if (paused_) break;
        const std::size_t index = playback_.PressKeyAt(at, -1, in.character);
        if (index != log_.size()) break;
        playback_.ReleaseKeyAt(index, at + kTypedHoldUs);
        log_.push_back({at, kTypedHoldUs, -1, in.character});
        break;
      }
      case Input::kReleaseAll:
        for (int vk = 0; vk < 256; ++vk) release(vk);
        break;
    }
  }
  PublishLog();
}

std::int64_t RealTimeDriver::TimeOf(std::int64_t position) const {
  return FloorDiv((position - zero_position_) * kMicros, kRate);
}

std::int64_t RealTimeDriver::PositionOf(std::int64_t t_us) const {
  return zero_position_ + FloorDiv(t_us * kRate, kMicros);
}

std::int64_t RealTimeDriver::heard_us() {
  return std::max(TimeOf(stream_.heard()), floor_us_.load());
}

void RealTimeDriver::TakeFrame() {
  if (!playback_.TakeFrame(shown_).any()) return;
  const std::int64_t at = playback_.now_us();
  if (frames_.size() >= kFramesKept) {
    // Too many for their time: the one before the newest goes.
    spare_frames_.push_back(std::move(frames_.back().frame));
    frames_.pop_back();
  }
  std::unique_ptr<graphics::ShownFrame> frame;
  if (!spare_frames_.empty()) {
    frame = std::move(spare_frames_.back());
    spare_frames_.pop_back();
  } else {
    frame = std::make_unique<graphics::ShownFrame>();
  }
  *frame = shown_;
  frames_.push_back({at, std::move(frame)});
}

void RealTimeDriver::AdvanceTo(std::int64_t target_us) {
  for (int piece = 0; piece < kMaxPieces; ++piece) {
    if (playback_.stop_requested()) return;
    const std::int64_t next = playback_.NextChangeUs();
    const std::int64_t to = std::min(next, target_us);
    playback_.AdvanceTo(to);
    TakeFrame();
    if (to >= target_us) return;
  }
  playback_.AdvanceTo(target_us);
  TakeFrame();
}

void RealTimeDriver::FeedSound() {
  std::vector<std::int16_t> sound = playback_.TakeAudio();
  if (sound.empty()) return;
  stream_.Write(zero_position_ + sound_taken_, sound);
  sound_taken_ += static_cast<std::int64_t>(sound.size());
}

void RealTimeDriver::Deliver(std::int64_t heard_us) {
  std::size_t due = 0;
  while (due < frames_.size() && frames_[due].at_us <= heard_us) ++due;
  if (due == 0) return;
  PendingFrame& last = frames_[due - 1];
  if (sink_) sink_(*last.frame, last.at_us);
  for (std::size_t i = 0; i < due; ++i) {
    spare_frames_.push_back(std::move(frames_.front().frame));
    frames_.pop_front();
  }
  if (spare_frames_.size() > kFramesKept) spare_frames_.resize(kFramesKept);
}

std::int64_t RealTimeDriver::Pump() {
  std::lock_guard lock(mutex_);
  RunPendingRepositions();
  ApplyInput();
  // Paused, the picture stands at what the listener heard last (the stream is held, so that
  // moment stays put).
  if (paused_) Deliver(TimeOf(stream_.heard()));
  if (paused_ || !playback_.running()) return -1;
  std::int64_t heard = TimeOf(stream_.heard());
  AdvanceTo(heard + kLeadUs);
  FeedSound();
  heard = TimeOf(stream_.heard());
  Deliver(heard);

  std::int64_t wake = INT64_MAX;  // script time of the next pass
  if (!frames_.empty()) wake = frames_.front().at_us;
  const std::int64_t next = playback_.NextChangeUs();
  if (next != INT64_MAX) wake = std::min(wake, next - kLeadUs);
  if (playback_.sounding()) {
    wake = std::min(wake, TimeOf(stream_.written_end()) - kLowWaterUs);
  }
  if (playback_.stop_requested()) return -1;
  if (wake == INT64_MAX) return -1;
  return std::max(kMinSleepUs, wake - heard);
}

}  // namespace tolp
