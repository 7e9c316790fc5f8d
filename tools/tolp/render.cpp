// `tolp render`: runs a presentation synchronously on the virtual clock and the capture audio
// device, samples the handed-over pictures at the output's frame times and writes them out.
#include "tools/tolp/render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/kernel/audio_device.h"
#include "engine/runtime/playback.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/progress.h"
#include "tools/tolp/render_sinks.h"
#include "tools/tolp/run_deadline.h"
#include "tools/tolp/script_options.h"
#include "tools/tolp/signal_catcher.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

constexpr std::int64_t kMicros = 1000000;
constexpr std::int64_t kAfterHaltMicros = 1000000;

// The playback under way: a caught signal asks it to stop too, so that a long statement ends at
// its next stop check instead of finishing first.
std::atomic<Playback*> g_run{nullptr};

extern "C" void StopTheRun(int) {
  if (Playback* run = g_run.load()) run->RequestStop();
}

std::string FormatSeconds(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(us) / 1e6);
  return text;
}

std::int64_t SecondsToMicros(double s) {
  return static_cast<std::int64_t>(std::llround(s * kMicros));
}

/// The number of samples of a sound track that lasts t_us, to the nearest sample (a track of
/// one frame at 30 per second has 1470 samples, although 1/30 s is 33333 whole microseconds).
std::size_t SamplesAt(std::int64_t t_us) {
  return static_cast<std::size_t>((t_us * kernel::kOutputRateHz + kMicros / 2) / kMicros);
}

// ---------------------------------------------------------------------------------------------
// The run.

/// Drives the stepped playback from time 0 to the end, sampling the shown frame at each frame
/// time: the frame at time T is what the last statement that ended at or before T handed over.
class Renderer {
 public:
  Renderer(Playback& playback, FrameSink& sink, const RenderOptions& options, bool single_frame)
      : playback_(playback),
        sink_(sink),
        fps_(options.fps),
        single_frame_(single_frame),
        allow_partial_(options.allow_partial),
        max_time_seconds_(options.max_time_seconds),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(options.max_time_seconds))) {
    if (single_frame) {
      at_us_ = SecondsToMicros(*options.at);
      run_limit_us_ = at_us_ + 1;  // every statement that ends at or before T
    } else {
      run_limit_us_ = SecondsToMicros(options.seconds.value_or(kMaxRenderSeconds));
    }
    if (options.at) at_us_ = SecondsToMicros(*options.at);
    seconds_given_ = options.seconds.has_value();
    const double total = options.seconds ? *options.seconds : single_frame ? *options.at : 0;
    progress_ =
        std::make_unique<ProgressBar>(!options.quiet && ProgressBar::StderrIsTerminal(), total,
                                      stderr, static_cast<double>(run_limit_us_) / kMicros);
    for (const KeyPress& k : options.keys) last_key_us_ = std::max(last_key_us_, k.at_us);
  }

  /// Runs from time 0 to the end; returns false when an output failed (error in the sink).
  bool Run() {
    if (single_frame_) {
      constexpr std::int64_t kSliceMicros = 100000;
      for (std::int64_t t = 0;; t = std::min(at_us_, t + kSliceMicros)) {
        if (SignalCatcher::caught()) return Interrupted();
        if (OutOfTime()) return Partial(t);
        playback_.AdvanceTo(t);
        if (SignalCatcher::caught()) return Interrupted();
        if (OutOfTime()) return Partial(std::max<std::int64_t>(0, playback_.now_us()));
        if (t == at_us_) break;
      }
      if (!EmitFrame()) return false;
      end_us_ = at_us_;
      return Finish();
    }
    if (sink_.wants_frames()) {
      for (;;) {
        if (SignalCatcher::caught()) return Interrupted();
        const std::int64_t t = FrameTime(next_frame_);
        if (OutOfTime()) return Partial(t);
        MoveTo(t);
        if (SignalCatcher::caught()) return Interrupted();
        if (OutOfTime()) return Partial(playback_.now_us());
        const std::int64_t end = KnownEnd();
        if (end >= 0 ? t >= end : t >= run_limit_us_) break;
        if (!EmitFrame()) return false;
      }
    } else {
      // Sound only: no frame to sample; the run goes on in steps (the sound passed on as it
      // comes) until its end.
      constexpr std::int64_t kStepMicros = 100000;
      for (std::int64_t t = kStepMicros;; t += kStepMicros) {
        const std::int64_t end = KnownEnd();
        if (end >= 0 ? t >= end : t >= run_limit_us_) break;
        if (SignalCatcher::caught()) return Interrupted();
        if (OutOfTime()) return Partial(t - kStepMicros);
        MoveTo(t);
        if (SignalCatcher::caught()) return Interrupted();
        if (OutOfTime()) return Partial(std::max<std::int64_t>(0, playback_.now_us()));
      }
    }
    reached_limit_ = KnownEnd() < 0;
    end_us_ = KnownEnd() >= 0 ? KnownEnd() : EndOf(run_limit_us_);
    // Let the script run up to the end, and the clock (and with it the sound) on to it.
    MoveTo(end_us_);
    playback_.RunClockTo(end_us_);
    TakeAudio();
    return Finish();
  }

  std::int64_t end_us() const { return end_us_; }
  std::int64_t frames() const { return next_frame_; }
  /// The script neither halted nor ran off its end by the 600 s limit (no --seconds given).
  bool reached_limit() const { return reached_limit_; }
  bool interrupted() const { return interrupted_; }
  bool timed_out() const { return timed_out_; }

 private:
  // --max-time has passed: by the clock, or its watchdog has already stopped the run.
  bool OutOfTime() const {
    return std::chrono::steady_clock::now() > deadline_ ||
           (playback_.stop_requested() && !SignalCatcher::caught());
  }

  // --max-time reached at script time `t`: without --allow-partial the render fails and
  // writes nothing; with it the output ends at `t` (the frames and sound rendered so far).
  bool Partial(std::int64_t t) {
    timed_out_ = true;
    if (!allow_partial_) {
      std::fputc('\n', stderr);  // below the progress bar
      Say("--max-time %g s of real time ran out at %.2f s of the presentation; nothing written "
          "(--allow-partial keeps what was rendered)",
          max_time_seconds_, static_cast<double>(t) / kMicros);
      return false;
    }
    end_us_ = std::max<std::int64_t>(t, single_frame_ ? 0 : 1);
    if (sink_.wants_frames() && next_frame_ == 0) {
      if (!EmitFrame()) return false;  // a frame output holds at least one frame
      end_us_ = std::max(end_us_, FrameTime(1));
    }
    playback_.RunClockTo(end_us_);
    TakeAudio();
    std::fputc('\n', stderr);
    Warn("--max-time %g s of real time ran out; the output holds the first %.2f s",
         max_time_seconds_, static_cast<double>(end_us_) / kMicros);
    return Finish();
  }

  std::int64_t FrameTime(std::int64_t k) const {
    return single_frame_ ? at_us_ : k * kMicros / fps_;
  }

  // The statements run only up to the limit; beyond it the clock alone moves.
  void MoveTo(std::int64_t t) {
    if (t < run_limit_us_) {
      playback_.AdvanceTo(t);
    } else {
      playback_.AdvanceTo(run_limit_us_ - 1);
      playback_.RunClockTo(t);
    }
    TakeAudio();
    FeedAudio(false);
    WatchKeyWait(t);
    if (!end_known_ && KnownEnd() >= 0) {
      end_known_ = true;
      progress_->SetTotal(static_cast<double>(KnownEnd()) / kMicros);
    }
    progress_->Update(static_cast<double>(t) / kMicros);
  }

  // The end of the render: --seconds; else a second after the halt, or where the script ran off
  // the end of its file; --at extends it, and a frame output has at least one frame. -1 while
  // it is not known yet (the script runs on and no --seconds was given).
  std::int64_t KnownEnd() const {
    if (seconds_given_) return EndOf(run_limit_us_);
    if (playback_.halt_us() >= 0) {
      return EndOf(std::min(run_limit_us_, playback_.halt_us() + kAfterHaltMicros));
    }
    if (playback_.ran_off_us() >= 0) return EndOf(playback_.ran_off_us());
    return -1;
  }

  // A script that keeps testing keys while no key is to come waits, most likely, for one that
  // was not given: said once, after 10 s of presentation time, instead of a silent render to
  // the 600 s limit. A second without a key test ends such a stretch.
  void WatchKeyWait(std::int64_t t) {
    constexpr std::int64_t kNoticeMicros = 10 * kMicros;
    constexpr std::int64_t kGapMicros = kMicros;
    if (key_wait_told_ || playback_.ended()) return;
    const std::uint64_t tests = playback_.key_tests();
    if (tests != key_tests_seen_) {
      key_tests_seen_ = tests;
      if (key_wait_since_us_ < 0 || t - last_key_test_us_ > kGapMicros) key_wait_since_us_ = t;
      last_key_test_us_ = t;
    }
    if (key_wait_since_us_ < 0 || t - last_key_test_us_ > kGapMicros) return;
    if (t - key_wait_since_us_ < kNoticeMicros || last_key_us_ >= key_wait_since_us_) return;
    key_wait_told_ = true;
    progress_->Interrupt();
    const double since = static_cast<double>(key_wait_since_us_) / kMicros;
    Warn(
        "the script has tested keys since %.1f s of presentation time and no key is given: if it "
        "waits for one, give it with --key T:KEY (e.g. --key %.0f:space)",
        since, std::ceil(since + 1));
  }

  std::int64_t EndOf(std::int64_t end) const {
    if (!seconds_given_ && at_us_ >= 0) end = std::max(end, at_us_);
    if (sink_.wants_frames()) end = std::max(end, FrameTime(1));
    return end;
  }

  bool Interrupted() {
    interrupted_ = true;
    return false;
  }

  bool EmitFrame() {
    if (playback_.TakeFrame(frame_).palette) palette_ = graphics::RgbPalette(frame_.palette);
    if (!sink_.Frame(next_frame_, frame_.indices.data(), palette_)) return false;
    ++next_frame_;
    return FeedAudio(false);
  }

  // The mixed sound since the last take, kept until it is passed on (dropped when the output
  // has no sound).
  void TakeAudio() {
    std::vector<std::int16_t> taken = playback_.TakeAudio();
    if (sink_.wants_audio()) track_.insert(track_.end(), taken.begin(), taken.end());
  }

  /// Passes the sound on in blocks, as far as it surely lies within the render: up to its end
  /// once that is known, up to the clock's time while the script still runs (it ends later).
  bool FeedAudio(bool all) {
    if (!sink_.wants_audio()) return true;
    const std::int64_t safe_us =
        KnownEnd() >= 0 ? KnownEnd() : std::min(playback_.now_us(), run_limit_us_);
    const auto safe = static_cast<std::size_t>(std::max<std::int64_t>(0, safe_us) *
                                               kernel::kOutputRateHz / kMicros);
    if (safe <= fed_samples_) return true;
    const std::size_t n = std::min(track_.size(), safe - fed_samples_);
    if (n == 0 || (!all && n < 8192)) return true;
    if (!sink_.Audio(track_.data(), n)) return false;
    track_.erase(track_.begin(), track_.begin() + static_cast<std::ptrdiff_t>(n));
    fed_samples_ += n;
    return true;
  }

  // The sound track exactly as long as the render (silence where the clock did not reach), then
  // the output's end.
  bool Finish() {
    if (SignalCatcher::caught()) return Interrupted();
    if (sink_.wants_audio()) {
      const std::size_t total = SamplesAt(end_us_);
      if (fed_samples_ < total) {
        const std::size_t n = std::min(track_.size(), total - fed_samples_);
        if (n > 0 && !sink_.Audio(track_.data(), n)) return false;
        fed_samples_ += n;
        track_.clear();
        const std::vector<std::int16_t> silence(8192, 0);
        while (fed_samples_ < total) {
          const std::size_t m = std::min(silence.size(), total - fed_samples_);
          if (!sink_.Audio(silence.data(), m)) return false;
          fed_samples_ += m;
        }
      }
    }
    if (!sink_.Finish(end_us_)) return false;
    progress_->Finish(static_cast<double>(end_us_) / kMicros);
    return true;
  }

  Playback& playback_;
  FrameSink& sink_;
  int fps_;
  bool single_frame_;
  bool allow_partial_;
  double max_time_seconds_;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
  bool reached_limit_ = false;
  bool end_known_ = false;
  bool seconds_given_ = false;
  std::int64_t at_us_ = -1;
  std::int64_t run_limit_us_ = 0;
  std::int64_t end_us_ = 0;
  std::int64_t next_frame_ = 0;
  std::size_t fed_samples_ = 0;
  bool interrupted_ = false;
  graphics::ShownFrame frame_;
  Palette16 palette_{};
  std::vector<std::int16_t> track_;
  std::unique_ptr<ProgressBar> progress_;
  // The key-wait notice.
  std::int64_t last_key_us_ = -1;  // the last key given
  std::uint64_t key_tests_seen_ = 0;
  std::int64_t key_wait_since_us_ = -1;
  std::int64_t last_key_test_us_ = 0;
  bool key_wait_told_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

bool ParseTimeOfDay(const std::string& text, std::int64_t& out_us, std::string* error) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  if (text.size() != 8 || std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) != 3 ||
      text[2] != ':' || text[5] != ':' || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) {
    if (error) *error = "--clock " + text + ": expected HH:MM:SS (00:00:00 to 23:59:59)";
    return false;
  }
  out_us = ((h * 60LL + m) * 60LL + s) * kMicros;
  return true;
}

int RunRender(const RenderOptions& options) {
  OutputKind kind;
  std::string why;
  if (!ClassifyOutput(options.out, kind, &why)) {
    Say("%s", why.c_str());
    return kExitUsage;
  }
  if (kind == OutputKind::kPng && !options.at) {
    Say("a .png output holds one frame: give its time with --at T");
    return kExitUsage;
  }
  if (options.at && options.seconds && *options.at > *options.seconds) {
    Say("--at %g lies beyond --seconds %g", *options.at, *options.seconds);
    return kExitUsage;
  }

  std::unique_ptr<WorkArea> wa;
  if (const int code = LoadForTool(options.file, wa); code != kExitOk) return code;
  for (const std::string& w : LoadWarnings(*wa)) {
    Warn("%s: %s", options.file.c_str(), w.c_str());
  }

  // Caught from before the first temporary file exists until after the last one is gone.
  // An interrupt (Ctrl-C) or termination ends the run; declared before the outputs, so that it
  // ends after them: their temporary files are gone, then the signal is raised again.
  SignalCatcher signals({.on_signal = StopTheRun});
  std::unique_ptr<FrameSink> sink = MakeFrameSink(kind, options, &why);
  if (!sink) {
    Say("%s", why.c_str());
    return kExitIo;
  }

  // Script options, parsed as the host parses its command line; the table outlives the run.
  const ScriptOptionTable script_options(options.script_options);

  // The script's time 0 reads the --clock time of day, once the second that opening sound
  // gives the stream has passed.
  Playback::Settings settings;
  settings.options = script_options.table();
  settings.start_of_day_us = options.clock_us;
  settings.pictures = sink->wants_frames();
  int code = kExitOk;
  {
    Playback playback(settings);
    for (const KeyPress& k : options.keys) {
      playback.ScheduleKey(k.event());
    }
    playback.Adopt(std::move(wa));
    // A signal or the end of --max-time stops even a statement under way.
    g_run.store(&playback);
    if (SignalCatcher::caught()) playback.RequestStop();  // a signal came before the run was known
    const RunDeadline deadline(playback, options.max_time_seconds);
    Renderer renderer(playback, *sink, options, kind == OutputKind::kPng);
    const auto started = std::chrono::steady_clock::now();
    const bool done = renderer.Run();
    g_run.store(nullptr);
    if (done && options.result) *options.result = {renderer.frames(), renderer.end_us()};
    if (done && renderer.reached_limit()) {
      Warn(
          "the presentation did not halt within %g s; the render ends there (--seconds sets "
          "another end)",
          kMaxRenderSeconds);
    }
    if (done && !options.quiet) {
      // One last line: what was written, how long it plays, how long the render took.
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const std::int64_t frames = renderer.frames();
      std::string what = std::to_string(frames) + (frames == 1 ? " frame" : " frames");
      if (kind != OutputKind::kPng && kind != OutputKind::kGif && kind != OutputKind::kApng) {
        what += ", " + FormatSeconds(renderer.end_us()) + " s of sound";
      }
      if (kind == OutputKind::kWav) what = FormatSeconds(renderer.end_us()) + " s of sound";
      std::fprintf(stderr, "wrote %s (%s, %.2f s)\n", options.out.c_str(), what.c_str(), took);
    }
    if (!done) {
      if (renderer.interrupted()) {
        std::fputc('\n', stderr);
        Say("interrupted; nothing written to %s", options.out.c_str());
      } else if (renderer.timed_out()) {
        // Said already.
      } else {
        Say("%s", sink->error().c_str());
      }
      code = kExitIo;
    }
  }
  sink.reset();  // removes an unfinished temporary file
  SignalCatcher::RaiseCaught();
  return code;
}

}  // namespace tolp::tool
