// The playback: a work area and its platform, loaded, started, and stepped on a virtual clock.
#include "engine/runtime/playback.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/graphics/palette.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/save_state.h"
#include "engine/runtime/statements.h"
#include "engine/sound/audio_output.h"

namespace tolp {
namespace {
constexpr std::int64_t kSettleMicros = static_cast<std::int64_t>(sound::kSettleDelayMs) * 1000;
// A channel wait on looping channels only ends on a stop of them, which no clock time tells:
// a real-time driver looks again this often.
constexpr std::int64_t kChannelLookMicros = 100000;
}  // namespace

Playback::Playback(const Settings& settings, std::unique_ptr<WorkArea> prepared)
    : pictures_(settings.pictures), options_(settings.options), wa_(std::move(prepared)) {
  const bool adopted = wa_ != nullptr;
  if (!adopted) wa_ = CreateWorkArea();
  kernel::Platform platform = settings.platform;
  platform.options = &options_;
  // The clock starts a settling second early, so that script time 0 reads the time asked.
  virtual_clock_ = std::make_unique<kernel::VirtualClock>(settings.start_of_day_us - kSettleMicros);
  capture_ = std::make_unique<sound::CaptureAudioDevice>(*virtual_clock_);
  platform.clock = virtual_clock_.get();
  platform.audio = capture_.get();
  const kernel::Platform& base = kernel::CurrentPlatform();
  platform_ = kernel::Platform{
      platform.clock ? platform.clock : base.clock, platform.audio ? platform.audio : base.audio,
      platform.beeper ? platform.beeper : base.beeper,
      platform.error_log ? platform.error_log : base.error_log, platform.options};
  wa_->platform = platform_;
  if (adopted) StartRun();
}

Playback::~Playback() {
  StopRun(*wa_);  // closes sound before the devices go
}

int Playback::Load(const std::string& path) {
  wa_->file.file_name = path;
  if (!PreparePresentation(*wa_)) return 0;
  return StartRun();
}

int Playback::LoadBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size) {
  if (!PreparePresentationFromMemory(*wa_, std::move(data), size)) return 0;
  return StartRun();
}

int Playback::Adopt(std::unique_ptr<WorkArea> prepared) {
  StopRun(*wa_);
  wa_ = std::move(prepared);
  wa_->platform = platform_;
  return StartRun();
}

int Playback::Rerun() {
  if (wa_->file.file_name.empty()) return 0;
  return Load(wa_->file.file_name);
}

void Playback::Stop() { StopRun(*wa_); }

int Playback::StartRun() {
  SetPaused(false);
  wa_->keys.window_active.store(1);
  wa_->graphics.display.compose = pictures_;
  wa_->graphics.pages.draw_pixels = pictures_;
  // The display side marks the palette once when it starts, so that the first frame gets one.
  graphics::MarkPaletteForUpload(wa_->graphics.display);
  const bool settle = sound::InitSound(wa_->mixer, wa_->output, platform_.audio) != 0;
  // Nothing sounds before script time 0 (the channels were just reset, and no statement runs
  // before then): the settling second's samples are counted as silence, not mixed.
  if (settle) capture_->CountSilenceUntilTimeline();
  BeginRun(*wa_, settle);
  halt_us_ = -1;
  ran_off_us_ = -1;
  frame_taken_ = false;
  paused_total_us_ = 0;
  last_target_us_ = 0;
  wait_pending_ = wa_->interp.wait.kind != WaitKind::kNone;
  pending_ = wa_->interp.wait;
  origin_us_ = virtual_clock_->NowMicros() + (settle ? kSettleMicros : 0);
  settled_ = false;
  AfterAdvance();
  return 1;
}

void Playback::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  sound::HoldMixing(wa_->output, paused);
  wa_->run.paused.store(paused);
}

void Playback::KeyDown(int virtual_key, bool down) {
  if (paused_ && down) return;
  wa_->keys.input.SetKeyDown(virtual_key, down);
}

void Playback::TypeCharacter(unsigned char code) {
  if (!paused_) wa_->keys.input.TypeCharacter(code);
}

Playback::FrameChange Playback::TakeFrame(graphics::ShownFrame& frame) {
  // Nothing handed over since the last take: the caller's frame is still the shown one.
  const std::optional<FrameChange> handed_over = TakeHandedOverFrame(frame);
  if (frame_taken_) return handed_over.value_or(FrameChange{});
  frame_taken_ = true;
  FrameChange change = handed_over ? *handed_over : CopyShownFrame(frame);
  change.picture = true;  // a frame the caller had not filled yet
  return change;
}

std::optional<Playback::FrameChange> Playback::TakeHandedOverFrame(graphics::ShownFrame& frame) {
  if (wa_->display.blit_request.exchange(0) == 0) return std::nullopt;
  return CopyShownFrame(frame);
}

bool Playback::TakeFrameInPlace(graphics::DisplayPalette& palette) {
  const bool handed_over = wa_->display.blit_request.exchange(0) != 0;
  if (!handed_over && frame_taken_) return false;
  frame_taken_ = true;
  graphics::Display& display = wa_->graphics.display;
  std::lock_guard lock(display.section);
  graphics::TakeMarkedPalette(display, palette);
  return true;
}

Playback::FrameChange Playback::CopyShownFrame(graphics::ShownFrame& frame) {
  FrameChange change;
  graphics::Display& display = wa_->graphics.display;
  std::lock_guard lock(display.section);
  const std::uint8_t* shown = display.display_image.data();
  if (std::memcmp(frame.indices.data(), shown, graphics::ShownFrame::kBytes) != 0) {
    std::memcpy(frame.indices.data(), shown, graphics::ShownFrame::kBytes);
    change.picture = true;
  }
  change.palette = graphics::TakeMarkedPalette(display, frame.palette);
  return change;
}

void Playback::SetKeys(std::vector<KeyEvent> keys) {
  const std::vector<KeyEvent>& old = keys_.keys();
  std::vector<bool> matched(old.size(), false);
  std::vector<KeySchedule::State> states(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < old.size(); ++j) {
      if (!matched[j] && old[j].at_us == keys[i].at_us &&
          old[j].virtual_key == keys[i].virtual_key && old[j].character == keys[i].character) {
        matched[j] = true;
        states[i] = keys_.states()[j];
        break;
      }
    }
  }
  keys_.Restore(std::move(keys), std::move(states), keys_.batch());
}

std::vector<std::int16_t> Playback::TakeAudio() { return capture_->TakeSamples(); }

// Nothing is counted before script time 0: the settling second's silence is not part of the track.
std::int64_t Playback::samples_mixed() const { return settled_ ? capture_->samples_pulled() : 0; }

std::int64_t Playback::now_us() const { return virtual_clock_->NowMicros() - origin_us_; }

void Playback::AfterAdvance() {
  const std::int64_t now = virtual_clock_->NowMicros();
  if (!settled_) {
    if (now < origin_us_) return;
    // The stream has settled: the sound track and the keys' times start here.
    settled_ = true;
    capture_->StartTimeline();
  }
  keys_.Apply(wa_->keys.input, now - origin_us_);
}

// The settling second's sleep ends at script time 0 however the clock reached a point inside it
// (an advance, or the clock run on by itself), not a whole second after that point.
bool Playback::SettlingUntilOrigin() const {
  return !settled_ && wait_pending_ && pending_.kind == WaitKind::kSleep &&
         pending_.sleep_for == SleepFor::kSettle;
}

void Playback::RunClockTo(std::int64_t t_us) {
  const std::int64_t target = origin_us_ + t_us - paused_total_us_;
  kernel::VirtualClock& clock = *virtual_clock_;
  if (target <= clock.NowMicros()) return;
  if (!settled_ && target >= origin_us_) {
    // Through the settling second: the stream settles at script time 0 (the sound track and
    // the keys' times start there), and the settling wait is over, as an advance leaves it.
    clock.Advance(origin_us_ - clock.NowMicros());
    AfterAdvance();
    if (wait_pending_ && pending_.kind == WaitKind::kSleep) wait_pending_ = false;
  }
  if (target > clock.NowMicros()) clock.Advance(target - clock.NowMicros());
  AfterAdvance();
}

// A timer wait counts the clock's hundredths of a second, so it can end only at a poll where
// they have changed; and the keys change only at their times. Every poll before the first of
// those would find the wait not over, so the stepped run goes straight to it (nothing else
// happens at those polls: the sound pulled over the jump is the same).
std::int64_t Playback::NextTimerPoll(std::int64_t now, std::int64_t poll) const {
  constexpr std::int64_t kHundredth = 10000;
  return NextPollFrom(now, poll, (now / kHundredth + 1) * kHundredth);
}

// The first poll after `now` at or after `from`, or at or after the keys' next change.
std::int64_t Playback::NextPollFrom(std::int64_t now, std::int64_t poll, std::int64_t from) const {
  auto first_poll_from = [&](std::int64_t t) {
    return now + std::max<std::int64_t>(1, (t - now + poll - 1) / poll) * poll;
  };
  std::int64_t next = first_poll_from(from);
  const std::int64_t key = keys_.NextChangeUs();
  if (key < next - origin_us_) next = std::min(next, first_poll_from(origin_us_ + key));
  return next;
}

// A channel wait is over once no channel of its mask plays; a channel that does not loop
// plays until its position passes its length, a step per output sample.
std::int64_t Playback::ChannelWaitEnd(std::int64_t now) const {
  const double step = sound::RateStep(wa_->mixer);
  double most = 0;  // output samples until the last channel of the mask can have ended
  const auto channels = sound::ChannelSnapshot(wa_->mixer);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const sound::Channel& c = channels[i];
    if ((pending_.mask & (1 << i)) == 0 || c.active == 0) continue;
    if (c.loop != 0 || !(step > 0)) return -1;
    most = std::max(most, (static_cast<double>(c.length) - c.position) / step);
  }
  if (!(most > 2) || !(most < 1e12)) return now;
  return now + static_cast<std::int64_t>((most - 2) * 1e6 / kernel::kOutputRateHz);
}

std::uint64_t Playback::AdvanceTo(std::int64_t t_us, std::uint64_t max_steps) {
  if (wa_->run.running.load() == 0) return 0;
  if (paused_) {
    paused_total_us_ += std::max<std::int64_t>(0, t_us - last_target_us_);
    last_target_us_ = std::max(last_target_us_, t_us);
    return 0;
  }
  last_target_us_ = std::max(last_target_us_, t_us);
  const std::int64_t target = origin_us_ + t_us - paused_total_us_;
  WorkArea& wa = *wa_;
  kernel::VirtualClock& clock = *virtual_clock_;
  std::uint64_t steps = 0;
  while (!StopRequested(wa) && steps < max_steps) {
    const bool resuming = wait_pending_;
    if (wait_pending_) {
      const std::int64_t now = clock.NowMicros();
      const std::int64_t poll = VirtualPollMicros(pending_);
      // A trace sees every poll; other drivers skip those of a timer wait that cannot end it.
      bool skip = pending_.kind == WaitKind::kTimer && !observer_ && poll > 0;
      std::int64_t next = skip ? NextTimerPoll(now, poll) : now + poll;
      if (SettlingUntilOrigin()) next = origin_us_;  // the clock may have been run into it
      if (pending_.kind == WaitKind::kChannels && !observer_ && poll > 0) {
        // So do those of a channel wait before its channels can have ended.
        const std::int64_t end = ChannelWaitEnd(now);
        if (end > now + poll) {
          skip = true;
          next = NextPollFrom(now, poll, end);
        }
      }
      if (next > target) {
        // The clock as the polls that fit before the target would leave it.
        const std::int64_t last = skip ? now + (target - now) / poll * poll : now;
        if (last > now) {
          clock.Advance(last - now);
          AfterAdvance();
        }
        return steps;
      }
      clock.Advance(next - clock.NowMicros());
      AfterAdvance();
      wait_pending_ = false;
    }
    if (ended()) {
      if (clock.NowMicros() < target) {
        clock.Advance(target - clock.NowMicros());
        AfterAdvance();
      }
      return steps;
    }
    if (observer_) observer_(nullptr);
    const StepResult step = InterpreterStep(wa);
    if (!resuming) ++steps;
    if (observer_) observer_(&step);
    if (wa.interp.halted != 0 && halt_us_ < 0) halt_us_ = clock.NowMicros() - origin_us_;
    if (step.kind == StepResult::kWait) {
      wait_pending_ = true;
      pending_ = step.wait;
    } else if (step.kind == StepResult::kRan && wa.interp.halted == 0 &&
               wa.interp.script_cursor >= wa.file.script_length) {
      ran_off_us_ = clock.NowMicros() - origin_us_;
    }
  }
  return steps;
}

std::size_t Playback::PressKeyAt(std::int64_t at_us, int virtual_key, unsigned char character) {
  const std::size_t index = keys_.keys().size();
  KeyEvent key;
  key.at_us = at_us;
  key.hold_us = KeySchedule::kHeld;
  key.virtual_key = virtual_key;
  key.character = character;
  keys_.Add(key);
  return index;
}

void Playback::ReleaseKeyAt(std::size_t index, std::int64_t at_us) {
  keys_.SetRelease(index, at_us);
}

bool Playback::sounding() const {
  for (const sound::Channel& c : sound::ChannelSnapshot(wa_->mixer))
    if (c.active != 0) return true;
  return false;
}

std::int64_t Playback::NextChangeUs() const {
  if (wa_->run.running.load() == 0 || StopRequested(*wa_) || paused_ || ended()) {
    return INT64_MAX;
  }
  const std::int64_t now = virtual_clock_->NowMicros();
  std::int64_t next = now;  // a step is due
  if (wait_pending_) {
    // The next poll an advance makes that can change anything, as AdvanceTo finds it.
    const std::int64_t poll = VirtualPollMicros(pending_);
    next = SettlingUntilOrigin() ? origin_us_ : now + poll;
    if (pending_.kind == WaitKind::kTimer && poll > 0) {
      next = NextPollFrom(now, poll, TimerDeadlineMicros(*wa_, pending_.goal));
    } else if (pending_.kind == WaitKind::kChannels && poll > 0) {
      const std::int64_t end = ChannelWaitEnd(now);
      // A wait the mixer cannot tell the end of (a looping channel): look again now and then.
      next = NextPollFrom(now, poll, end < 0 ? now + kChannelLookMicros : end);
    }
  }
  return next - origin_us_ + paused_total_us_;
}

const kernel::Sha256Digest& Playback::file_sha256() const { return FileDigest(*wa_); }

std::vector<std::uint8_t> Playback::SaveState() const {
  if (!wa_->file.script_text) return {};
  PlaybackFields f;
  f.clock_us = virtual_clock_->NowMicros();
  f.origin_us = origin_us_;
  f.settled = settled_;
  f.wait_pending = wait_pending_;
  f.pending = pending_;
  f.halt_us = halt_us_;
  f.ran_off_us = ran_off_us_;
  f.frame_taken = frame_taken_;
  f.paused_total_us = paused_total_us_;
  f.last_target_us = last_target_us_;
  f.paused = paused_;
  f.timeline_origin_us = capture_->origin_us();
  f.samples_pulled = capture_->samples_pulled();
  f.keys = keys_.keys();
  f.key_states = keys_.states();
  f.key_batch = keys_.batch();
  return WriteSaveState(*wa_, f);
}

bool Playback::RestoreState(std::span<const std::uint8_t> state, std::string* error) {
  const SavedRunPtr run = ReadSaveState(state, *wa_, error);
  if (!run) return false;
  PlaybackFields f;
  ApplySaveState(*run, *wa_, f);
  virtual_clock_->SetNow(f.clock_us);
  capture_->RestoreTimeline(f.timeline_origin_us, f.samples_pulled);
  origin_us_ = f.origin_us;
  settled_ = f.settled;
  wait_pending_ = f.wait_pending;
  pending_ = f.pending;
  halt_us_ = f.halt_us;
  ran_off_us_ = f.ran_off_us;
  paused_total_us_ = f.paused_total_us;
  last_target_us_ = f.last_target_us;
  keys_.Restore(std::move(f.keys), std::move(f.key_states), f.key_batch);
  paused_ = f.paused;
  wa_->run.paused.store(f.paused);
  sound::HoldMixing(wa_->output, f.paused);
  // The caller's frame may be a fresh one: the next take copies the whole frame and palette.
  frame_taken_ = false;
  graphics::MarkPaletteForUpload(wa_->graphics.display);
  return true;
}

}  // namespace tolp
