// `tolp render`: runs a presentation synchronously on the virtual clock and the capture audio
// device, samples the handed-over pictures at the output's frame times and writes them out.
#include "tools/tolp/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "engine/graphics/palette.h"
#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/exclusive_section.h"
#include "engine/kernel/keyboard.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/options.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/mixer.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/png_writer.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/progress.h"
#include "tools/tolp/script_options.h"
#include "tools/tolp/video_writer.h"
#include "tools/tolp/wav_writer.h"

namespace tolp::tool {
namespace {

constexpr int kWidth = graphics::kPageWidth;
constexpr int kHeight = graphics::kShownHeight;
constexpr std::size_t kShownBytes = static_cast<std::size_t>(kWidth) * kHeight;
constexpr std::int64_t kMicros = 1000000;
constexpr std::int64_t kSoundOpenWaitMicros = 1000000;  // the wait when sound opens
constexpr std::int64_t kAfterHaltMicros = 1000000;
constexpr int kFramePngCompression = 1;

using Palette16 = std::array<Rgb, graphics::kPaletteSize>;

// An interrupt (Ctrl-C) or termination ends the run; the temporary files are removed and the
// signal is then raised again with its default action, so that the exit status tells it.
std::atomic<int> g_signal{0};

extern "C" void OnSignal(int sig) { g_signal.store(sig); }

class SignalCatcher {
 public:
  SignalCatcher() {
    g_signal.store(0);
    old_int_ = std::signal(SIGINT, OnSignal);
    old_term_ = std::signal(SIGTERM, OnSignal);
  }
  /// Declared before the outputs, so that it ends after them: their temporary files are gone,
  /// and a signal caught meanwhile (even on an early return) then ends the process.
  ~SignalCatcher() {
    std::signal(SIGINT, old_int_);
    std::signal(SIGTERM, old_term_);
    RaiseCaught();
  }
  static bool caught() { return g_signal.load() != 0; }
  /// After every temporary file is gone: ends the process as the signal would have.
  static void RaiseCaught() {
    if (const int sig = g_signal.exchange(0)) {
      std::signal(sig, SIG_DFL);
      std::raise(sig);
    }
  }

 private:
  void (*old_int_)(int) = SIG_DFL;
  void (*old_term_)(int) = SIG_DFL;
};

std::int64_t SecondsToMicros(double s) {
  return static_cast<std::int64_t>(std::llround(s * kMicros));
}

/// The number of samples of a sound track that lasts t_us, to the nearest sample (a track of
/// one frame at 30 per second has 1470 samples, although 1/30 s is 33333 whole microseconds).
std::size_t SamplesAt(std::int64_t t_us) {
  return static_cast<std::size_t>((t_us * kernel::kOutputRateHz + kMicros / 2) / kMicros);
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

// ---------------------------------------------------------------------------------------------
// Outputs.

/// Receives the sampled frames in order and the sound track.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual bool wants_frames() const { return true; }
  virtual bool streams_audio() const { return false; }
  /// Frame `index`: 640 x 400 colour indices and their palette.
  virtual bool Frame(std::int64_t index, const std::uint8_t* indices, const Palette16& palette) = 0;
  /// The next samples of the sound track (streaming outputs only).
  virtual bool Audio(const std::int16_t*, std::size_t) { return true; }
  /// The whole sound track, exactly as long as the render.
  virtual bool Finish(const std::vector<std::int16_t>& audio) = 0;

  const std::string& error() const { return error_; }

 protected:
  bool Fail(const std::string& path, const std::string& why) {
    error_ = path + ": cannot write: " + why;
    return false;
  }
  /// Writes `bytes` to `path` through a temporary file.
  bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::string why;
    if (!WriteFileAtomically(path, bytes, &why)) return Fail(path, why);
    return true;
  }
  /// Writes the sound track to `path` as a 16-bit WAV file.
  bool WriteTrack(const std::string& path, const std::vector<std::int16_t>& audio) {
    std::string why;
    if (!WriteWav16(path, audio.data(), audio.size(), kernel::kOutputRateHz, &why)) {
      return Fail(path, why);
    }
    return true;
  }

 private:
  std::string error_;
};

IndexedPngFormat FrameFormat(const Palette16& palette) {
  IndexedPngFormat format;
  format.bit_depth = 4;
  format.palette.assign(palette.begin(), palette.end());
  format.compression_level = kFramePngCompression;
  return format;
}

/// OUT/frame_NNNNNN.png at the frame rate and OUT/audio.wav.
class DirectorySink final : public FrameSink {
 public:
  DirectorySink(std::string dir, int scale) : dir_(std::move(dir)), scale_(scale) {}

  bool Frame(std::int64_t index, const std::uint8_t* indices, const Palette16& palette) override {
    // A picture that did not change since the last frame is written from the same bytes.
    const bool same = have_last_ && palette == last_palette_ &&
                      std::memcmp(indices, last_indices_.data(), kShownBytes) == 0;
    std::string why;
    if (!same) {
      if (!EncodeIndexedPng(indices, kWidth, kHeight, kWidth, scale_, FrameFormat(palette), png_,
                            &why)) {
        return Fail(dir_, why);
      }
      last_indices_.assign(indices, indices + kShownBytes);
      last_palette_ = palette;
      have_last_ = true;
    }
    char name[40];
    std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(index));
    return WriteWhole(dir_ + name, png_);
  }

  bool Finish(const std::vector<std::int16_t>& audio) override {
    return WriteTrack(dir_ + "/audio.wav", audio);
  }

 private:
  std::string dir_;
  int scale_;
  bool have_last_ = false;
  std::vector<std::uint8_t> last_indices_;
  Palette16 last_palette_{};
  std::vector<std::uint8_t> png_;
};

/// One picture, the frame at --at.
class PngSink final : public FrameSink {
 public:
  PngSink(std::string path, int scale) : path_(std::move(path)), scale_(scale) {}

  bool Frame(std::int64_t, const std::uint8_t* indices, const Palette16& palette) override {
    std::string why;
    if (!EncodeIndexedPng(indices, kWidth, kHeight, kWidth, scale_, FrameFormat(palette), png_,
                          &why)) {
      return Fail(path_, why);
    }
    return true;
  }

  bool Finish(const std::vector<std::int16_t>&) override {
    if (png_.empty()) return Fail(path_, "no frame was rendered");
    return WriteWhole(path_, png_);
  }

 private:
  std::string path_;
  int scale_;
  std::vector<std::uint8_t> png_;
};

/// The sound track alone.
class WavSink final : public FrameSink {
 public:
  explicit WavSink(std::string path) : path_(std::move(path)) {}
  bool wants_frames() const override { return false; }
  bool Frame(std::int64_t, const std::uint8_t*, const Palette16&) override { return true; }
  bool Finish(const std::vector<std::int16_t>& audio) override { return WriteTrack(path_, audio); }

 private:
  std::string path_;
};

/// Picture and sound through FFmpeg.
class VideoSink final : public FrameSink {
 public:
  VideoSink(const std::string& path, VideoContainer container, int scale, int fps) : file_(path) {
    std::string why;
    writer_ = VideoWriter::Open(file_.temp_path(), container, kWidth, kHeight, scale, fps, &why);
    if (!writer_) Fail(path, why);
  }

  bool ok() const { return writer_ != nullptr; }
  bool streams_audio() const override { return true; }

  bool Frame(std::int64_t, const std::uint8_t* indices, const Palette16& palette) override {
    if (!writer_->WriteFrame(indices, kWidth, palette))
      return Fail(file_.final_path(), writer_->error());
    return true;
  }

  bool Audio(const std::int16_t* samples, std::size_t count) override {
    if (!writer_->WriteAudio(samples, count)) return Fail(file_.final_path(), writer_->error());
    return true;
  }

  bool Finish(const std::vector<std::int16_t>&) override {
    std::string why;
    if (!writer_->Finish()) return Fail(file_.final_path(), writer_->error());
    writer_.reset();
    if (!file_.Commit(&why)) return Fail(file_.final_path(), why);
    return true;
  }

 private:
  AtomicFile file_;
  std::unique_ptr<VideoWriter> writer_;
};

// ---------------------------------------------------------------------------------------------
// The run.

class Renderer;

/// The process-wide clock during a render: the virtual clock, with a look at the run before
/// and after every sleep. Every sleep of a statement, of the run's pacing and of a wait passes
/// here, so a hand-over is seen at the exact time its statement ended, before the pacing moves
/// the clock on.
class RenderClock final : public kernel::Clock {
 public:
  explicit RenderClock(kernel::VirtualClock& clock) : clock_(clock) {}
  void set_renderer(Renderer* renderer) { renderer_ = renderer; }
  std::int64_t NowMicros() override { return clock_.NowMicros(); }
  bool Sleep(std::uint32_t delay_ms, std::stop_token stop = {}) override;

 private:
  kernel::VirtualClock& clock_;
  Renderer* renderer_ = nullptr;
};

/// Keys pressed and released at their times.
class KeyPlayer {
 public:
  explicit KeyPlayer(std::vector<KeyPress> keys) : keys_(std::move(keys)), state_(keys_.size()) {}

  /// Applies every press due at `now_us` and every release due whose press came in an earlier
  /// call, so that a key is down for at least one key test even when one sleep jumps over its
  /// whole hold.
  void Apply(kernel::KeyboardInput& input, std::int64_t now_us) {
    ++batch_;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const KeyPress& k = keys_[i];
      State& s = state_[i];
      if (s.phase == Phase::kWaiting && k.at_us <= now_us) {
        if (k.virtual_key >= 0) input.SetKeyDown(k.virtual_key, true);
        if (k.character) input.TypeCharacter(k.character);
        s.phase = Phase::kDown;
        s.batch = batch_;
      }
      if (s.phase == Phase::kDown && k.at_us + k.hold_us <= now_us && s.batch != batch_) {
        if (k.virtual_key >= 0) input.SetKeyDown(k.virtual_key, false);
        s.phase = Phase::kDone;
      }
    }
  }

 private:
  enum class Phase { kWaiting, kDown, kDone };
  struct State {
    Phase phase = Phase::kWaiting;
    std::uint64_t batch = 0;
  };
  std::vector<KeyPress> keys_;
  std::vector<State> state_;
  std::uint64_t batch_ = 0;
};

class Renderer {
 public:
  Renderer(WorkArea& wa, kernel::VirtualClock& clock, sound::CaptureAudioDevice& capture,
           FrameSink& sink, const RenderOptions& options, bool single_frame)
      : wa_(wa),
        clock_(clock),
        capture_(capture),
        sink_(sink),
        keys_(options.keys),
        fps_(options.fps),
        single_frame_(single_frame) {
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
        std::make_unique<ProgressBar>(!options.quiet && ProgressBar::StderrIsTerminal(), total);
    indices_.fill(0);
  }

  /// Runs from time 0 to the end; returns false when an output failed (error in the sink).
  bool Run() {
    origin_us_ = clock_.NowMicros();
    wa_.run.stop = stop_.get_token();
    wa_.keys.window_active = 1;
    // The display side marks the palette once when it starts, so that the first picture gets
    // one; the picture and palette before the first hand-over are those of a fresh display.
    graphics::MarkPaletteForUpload(wa_.graphics.display);
    TakeHandOver();
    keys_.Apply(wa_.keys.input, 0);

    while (!failed_) {
      if (SignalCatcher::caught()) return Interrupted();
      const std::int64_t t = Now();
      if (t >= run_limit_us_) break;
      if (wa_.interp.halted) {
        if (halt_us_ < 0) halt_us_ = t;
        break;
      }
      InterpreterStep(wa_, stop_.get_token());
      CheckHandOver();
      if (stop_.stop_requested()) break;
      if (!wa_.interp.halted && wa_.interp.script_cursor >= wa_.file.script_length) {
        runoff_us_ = Now();
        break;
      }
    }
    if (failed_) return false;
    if (SignalCatcher::caught()) return Interrupted();

    // The end: --seconds, else a second after the halt, else where it ran off, else the limit;
    // --at extends it.
    std::int64_t end = run_limit_us_;
    if (single_frame_) {
      end = at_us_;
    } else if (!seconds_given_) {
      if (halt_us_ >= 0) {
        end = std::min(run_limit_us_, halt_us_ + kAfterHaltMicros);
      } else if (runoff_us_ >= 0) {
        end = runoff_us_;
      }
      if (at_us_ >= 0) end = std::max(end, at_us_);
    }
    if (!single_frame_ && sink_.wants_frames()) end = std::max(end, FrameTime(1));
    end_us_ = end;

    // Let the clock (and with it the sound) run on to the end when the script stopped early.
    if (Now() < end) clock_.Advance(end - Now());
    progress_->Update(static_cast<double>(end) / kMicros);

    // Frames still owed: every frame time before the end (the --at time itself for a picture).
    if (sink_.wants_frames()) {
      while (!failed_ && HasFrame(next_frame_) &&
             (single_frame_ ? FrameTime(next_frame_) <= end : FrameTime(next_frame_) < end)) {
        EmitFrame();
      }
    }
    if (failed_) return false;
    if (SignalCatcher::caught()) return Interrupted();

    std::vector<std::int16_t> audio(SamplesAt(end), 0);
    const std::vector<std::int16_t>& captured = capture_.samples();
    std::copy_n(captured.begin(), std::min(audio.size(), captured.size()), audio.begin());
    if (sink_.streams_audio() && fed_samples_ < audio.size()) {
      if (!sink_.Audio(audio.data() + fed_samples_, audio.size() - fed_samples_)) return false;
      fed_samples_ = audio.size();
    }
    if (!sink_.Finish(audio)) return false;
    progress_->Finish(static_cast<double>(end) / kMicros);
    return true;
  }

  std::int64_t end_us() const { return end_us_; }
  bool interrupted() const { return interrupted_; }

  /// Before the clock moves: a frame handed over since the last look ended at this time.
  bool BeforeSleep() {
    CheckHandOver();
    if (halt_us_ < 0 && wa_.interp.halted) halt_us_ = Now();
    if (failed_ || Now() >= run_limit_us_ || SignalCatcher::caught()) {
      stop_.request_stop();
      return false;
    }
    return true;
  }

  void AfterSleep() {
    const std::int64_t now = Now();
    keys_.Apply(wa_.keys.input, now);
    if (sink_.streams_audio()) FeedAudio(false);
    progress_->Update(static_cast<double>(now) / kMicros);
  }

 private:
  std::int64_t Now() const { return clock_.NowMicros() - origin_us_; }

  bool HasFrame(std::int64_t k) const { return single_frame_ ? k == 0 : true; }
  std::int64_t FrameTime(std::int64_t k) const {
    return single_frame_ ? at_us_ : k * kMicros / fps_;
  }

  void CheckHandOver() {
    if (wa_.display.blit_request.exchange(0) == 0) return;
    // Frames before this moment show what was there before the hand-over.
    const std::int64_t t = Now();
    if (sink_.wants_frames()) {
      while (!failed_ && HasFrame(next_frame_) && FrameTime(next_frame_) < t &&
             FrameTime(next_frame_) < run_limit_us_) {
        EmitFrame();
      }
    }
    TakeHandOver();
  }

  /// What the display side takes: the picture and, when one is marked, the palette.
  void TakeHandOver() {
    if (!sink_.wants_frames()) {
      std::lock_guard lock(kernel::ExclusiveSection());
      graphics::DisplayPalette ignored;
      graphics::TakeMarkedPalette(wa_.graphics.display, ignored);
      return;
    }
    graphics::DisplayPalette marked;
    bool have_palette = false;
    {
      std::lock_guard lock(kernel::ExclusiveSection());
      std::memcpy(indices_.data(), wa_.graphics.display.display_image.data(), kShownBytes);
      have_palette = graphics::TakeMarkedPalette(wa_.graphics.display, marked);
    }
    if (have_palette) {
      for (int j = 0; j < graphics::kPaletteSize; ++j) {
        palette_[j] = {marked[j][2], marked[j][1], marked[j][0]};  // stored blue, green, red
      }
    }
  }

  bool Interrupted() {
    failed_ = true;
    interrupted_ = true;
    return false;
  }

  void EmitFrame() {
    if (SignalCatcher::caught()) {
      Interrupted();
      stop_.request_stop();
      return;
    }
    if (!sink_.Frame(next_frame_, indices_.data(), palette_)) {
      failed_ = true;
      stop_.request_stop();
      return;
    }
    ++next_frame_;
    if (sink_.streams_audio()) FeedAudio(false);
  }

  /// Passes the captured sound to a streaming output, in blocks, never beyond the run's limit.
  void FeedAudio(bool all) {
    const std::size_t limit = std::min(capture_.samples().size(), SamplesAt(run_limit_us_));
    if (limit <= fed_samples_ || (!all && limit - fed_samples_ < 8192)) return;
    if (!sink_.Audio(capture_.samples().data() + fed_samples_, limit - fed_samples_)) {
      failed_ = true;
      stop_.request_stop();
      return;
    }
    fed_samples_ = limit;
  }

  WorkArea& wa_;
  kernel::VirtualClock& clock_;
  sound::CaptureAudioDevice& capture_;
  FrameSink& sink_;
  KeyPlayer keys_;
  int fps_;
  bool single_frame_;
  bool seconds_given_ = false;
  std::int64_t at_us_ = -1;
  std::int64_t run_limit_us_ = 0;
  std::int64_t origin_us_ = 0;
  std::int64_t halt_us_ = -1;
  std::int64_t runoff_us_ = -1;
  std::int64_t end_us_ = 0;
  std::int64_t next_frame_ = 0;
  std::size_t fed_samples_ = 0;
  bool failed_ = false;
  bool interrupted_ = false;
  std::stop_source stop_;
  std::array<std::uint8_t, kShownBytes> indices_;
  Palette16 palette_{};
  std::unique_ptr<ProgressBar> progress_;
};

bool RenderClock::Sleep(std::uint32_t delay_ms, std::stop_token stop) {
  if (renderer_ && !renderer_->BeforeSleep()) return false;
  const bool result = clock_.Sleep(delay_ms, stop);
  if (renderer_) renderer_->AfterSleep();
  return result;
}

/// The process-wide seams a render replaces, put back however the render ends.
class SeamGuard {
 public:
  SeamGuard() : saved_options_(ProcessOptions()) {}
  ~SeamGuard() {
    if (work_area_) StopRun(*work_area_);  // closes sound before the device goes away
    kernel::SetAudioDevice(nullptr);
    kernel::SetClock(nullptr);
    ProcessOptions() = saved_options_;
  }
  void set_work_area(WorkArea* wa) { work_area_ = wa; }

 private:
  OptionTable saved_options_;
  WorkArea* work_area_ = nullptr;
};

bool ProbeWritable(const std::string& path, std::string* why) {
  AtomicFile probe(path);
  const int fd = ::open(probe.temp_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool ParseKeyPress(const std::string& text, KeyPress& out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = "--key " + text + ": " + why;
    return false;
  };
  const std::size_t first = text.find(':');
  if (first == std::string::npos) return fail("expected T:KEY[:HOLD]");
  const std::size_t second = text.find(':', first + 1);
  const std::string time_text = text.substr(0, first);
  const std::string name = Lower(
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  double at = 0;
  if (!ParseSeconds(time_text, at) || at < 0 || at > kMaxRenderSeconds) {
    return fail("the time must be a number of seconds from 0 to 600");
  }
  KeyPress k;
  k.at_us = SecondsToMicros(at);
  k.name = name;
  if (second != std::string::npos) {
    double hold = 0;
    if (!ParseSeconds(text.substr(second + 1), hold) || hold <= 0 || hold > kMaxRenderSeconds) {
      return fail("the hold must be a number of seconds above 0");
    }
    k.hold_us = std::max<std::int64_t>(1, SecondsToMicros(hold));
  }
  if (name == "space") {
    k.virtual_key = kernel::kVkSpace;
  } else if (name == "enter") {
    k.virtual_key = kernel::kVkEnter;
  } else if (name == "tab") {
    k.virtual_key = kernel::kVkTab;
  } else if (name.size() >= 2 && name[0] == 'f' &&
             name.find_first_not_of("0123456789", 1) == std::string::npos && name.size() <= 3 &&
             std::stoi(name.substr(1)) >= 1 && std::stoi(name.substr(1)) <= 10) {
    const int n = std::stoi(name.substr(1));
    k.virtual_key = n == 10 ? kernel::kVkF10 : kernel::kVkF1 + n - 1;
  } else if (name.size() == 1 &&
             ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    k.character = static_cast<unsigned char>(name[0]);
  } else {
    return fail("unknown key \"" + name + "\" (space, enter, tab, f1 to f10, a to z, 0 to 9)");
  }
  out = k;
  return true;
}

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

bool ClassifyOutput(const std::string& out, OutputKind& kind, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(out, ec) || (!out.empty() && out.back() == '/')) {
    kind = OutputKind::kDirectory;
    return true;
  }
  const std::string ext = Lower(std::filesystem::path(out).extension().string());
  if (ext.empty()) {
    kind = OutputKind::kDirectory;
  } else if (ext == ".png") {
    kind = OutputKind::kPng;
  } else if (ext == ".wav") {
    kind = OutputKind::kWav;
  } else if (ext == ".mp4") {
    kind = OutputKind::kMp4;
  } else if (ext == ".mkv") {
    kind = OutputKind::kMatroska;
  } else if (ext == ".webm") {
    kind = OutputKind::kWebm;
  } else {
    if (error) {
      *error = "-o " + out + ": unknown output \"" + ext +
               "\" (a directory, .png, .wav, .mp4, .mkv or .webm)";
    }
    return false;
  }
  return true;
}

int RunRender(const RenderOptions& options) {
  OutputKind kind;
  std::string why;
  if (!ClassifyOutput(options.out, kind, &why)) {
    std::fprintf(stderr, "tolp render: %s\n", why.c_str());
    return kExitUsage;
  }
  if (kind == OutputKind::kPng && !options.at) {
    std::fprintf(stderr, "tolp render: a .png output holds one frame: give its time with --at T\n");
    return kExitUsage;
  }
  if (options.at && options.seconds && *options.at > *options.seconds) {
    std::fprintf(stderr, "tolp render: --at %g lies beyond --seconds %g\n", *options.at,
                 *options.seconds);
    return kExitUsage;
  }

  std::unique_ptr<WorkArea> wa;
  if (const int code = LoadForTool(options.file, wa); code != kExitOk) return code;

  // Caught from before the first temporary file exists until after the last one is gone.
  SignalCatcher signals;
  // The output must be writable before the run starts, not after it.
  std::unique_ptr<FrameSink> sink;
  switch (kind) {
    case OutputKind::kDirectory: {
      std::error_code ec;
      std::filesystem::create_directories(options.out, ec);
      if (!std::filesystem::is_directory(options.out)) {
        std::fprintf(stderr, "%s: cannot create directory: %s\n", options.out.c_str(),
                     ec ? ec.message().c_str() : "Not a directory");
        return kExitIo;
      }
      if (!ProbeWritable(options.out + "/audio.wav", &why)) {
        std::fprintf(stderr, "%s: cannot write: %s\n", options.out.c_str(), why.c_str());
        return kExitIo;
      }
      sink = std::make_unique<DirectorySink>(options.out, options.scale);
      break;
    }
    case OutputKind::kPng:
    case OutputKind::kWav:
      if (!ProbeWritable(options.out, &why)) {
        std::fprintf(stderr, "%s: cannot write: %s\n", options.out.c_str(), why.c_str());
        return kExitIo;
      }
      if (kind == OutputKind::kPng) {
        sink = std::make_unique<PngSink>(options.out, options.scale);
      } else {
        sink = std::make_unique<WavSink>(options.out);
      }
      break;
    case OutputKind::kMp4:
    case OutputKind::kMatroska:
    case OutputKind::kWebm: {
      const VideoContainer container = kind == OutputKind::kMp4        ? VideoContainer::kMp4
                                       : kind == OutputKind::kMatroska ? VideoContainer::kMatroska
                                                                       : VideoContainer::kWebm;
      auto video = std::make_unique<VideoSink>(options.out, container, options.scale, options.fps);
      if (!video->ok()) {
        std::fprintf(stderr, "%s\n", video->error().c_str());
        return kExitIo;
      }
      sink = std::move(video);
      break;
    }
  }

  // Script options, parsed as the host parses its command line; the table outlives the run.
  const ScriptOptionTable script_options(options.script_options);

  // The clock starts one second early: opening sound waits a second, and time 0 (the clock
  // reading --clock) is the moment the interpreter starts.
  kernel::VirtualClock virtual_clock(options.clock_us - kSoundOpenWaitMicros);
  RenderClock render_clock(virtual_clock);
  sound::CaptureAudioDevice capture(virtual_clock);
  int code = kExitOk;
  {
    SeamGuard guard;
    ProcessOptions() = script_options.table();
    kernel::SetClock(&render_clock);
    kernel::SetAudioDevice(&capture);
    guard.set_work_area(wa.get());

    sound::InitSound();
    if (virtual_clock.NowMicros() < options.clock_us) {
      virtual_clock.Advance(options.clock_us - virtual_clock.NowMicros());
    }
    capture.StartTimeline();

    Renderer renderer(*wa, virtual_clock, capture, *sink, options, kind == OutputKind::kPng);
    render_clock.set_renderer(&renderer);
    if (!renderer.Run()) {
      if (renderer.interrupted()) {
        std::fprintf(stderr, "\ntolp render: interrupted; nothing written to %s\n",
                     options.out.c_str());
      } else {
        std::fprintf(stderr, "%s\n", sink->error().c_str());
      }
      code = kExitIo;
    }
    render_clock.set_renderer(nullptr);
  }
  sink.reset();  // removes an unfinished temporary file
  SignalCatcher::RaiseCaught();
  return code;
}

}  // namespace tolp::tool
