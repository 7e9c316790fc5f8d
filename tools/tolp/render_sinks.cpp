// The outputs of `tolp render`: each sink writes what the run loop gives it through a temporary
// file or directory that takes its place once the output is whole; the output table names them.
#include "tools/tolp/render_sinks.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/kernel/audio_device.h"
#include "tools/tolp/apng_writer.h"
#include "tools/tolp/gif_writer.h"
#include "tools/tolp/video_writer.h"
#include "tools/tolp/wav_writer.h"

namespace tolp::tool {
namespace {

constexpr int kWidth = kRenderWidth;
constexpr int kHeight = kRenderHeight;
constexpr std::size_t kShownBytes = static_cast<std::size_t>(kWidth) * kHeight;
constexpr std::int64_t kMicros = 1000000;

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

bool ProbeWritable(const std::string& path, std::string* why) {
  const AtomicFile probe(path);
  if (!probe.ok()) *why = probe.error();
  return probe.ok();
}

IndexedPngFormat FrameFormat(const Palette16& palette) { return ShownFramePngFormat(palette); }

/// OUT/frame_NNNNNN.png at the frame rate and OUT/audio.wav, written into a temporary directory
/// beside OUT that takes its place at the end: OUT holds a whole render or nothing of this one.
/// The frames are encoded on every core; each file's bytes are those one encoder gives, so the
/// output does not depend on how many there are.
class DirectorySink final : public FrameSink {
 public:
  DirectorySink(std::unique_ptr<AtomicDirectory> dir, int scale)
      : out_(std::move(dir)), dir_(out_->temp_path()), scale_(scale) {
    // As many encoders as the process may run on (its affinity), at most 16.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
      cores = static_cast<unsigned>(CPU_COUNT(&set));
    }
    for (unsigned i = 0; i < std::min(cores, 16u); ++i) {
      workers_.emplace_back([this] { Work(); });
    }
  }

  ~DirectorySink() override { Drain(); }

  bool Frame(std::int64_t index, const std::uint8_t* indices, const Palette16& palette) override {
    if (failed()) return Fail(out_->final_path(), first_error());
    char name[40];
    std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(index));
    Job job;
    job.path = dir_ + name;
    // A picture that did not change since the last frame is written from the same bytes.
    const bool same = last_ && palette == last_palette_ &&
                      std::memcmp(indices, last_indices_->data(), kShownBytes) == 0;
    if (same) {
      job.png = last_;
    } else {
      job.png = std::make_shared<Encoded>();
      job.indices =
          std::make_shared<const std::vector<std::uint8_t>>(indices, indices + kShownBytes);
      job.palette = palette;
      last_indices_ = job.indices;  // the same bytes, shared with the job
      last_palette_ = palette;
      last_ = job.png;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < 2 * workers_.size(); });
    queue_.push_back(std::move(job));
    work_.notify_one();
    return true;
  }

  bool Audio(const std::int16_t* samples, std::size_t count) override {
    if (!track_) track_ = std::make_unique<WavStream>(dir_ + "/audio.wav", kernel::kOutputRateHz);
    if (!track_->Write(samples, count)) return Fail(out_->final_path(), track_->error());
    return true;
  }

  bool Finish(std::int64_t) override {
    Drain();
    if (failed()) return Fail(out_->final_path(), first_error());
    if (!track_) track_ = std::make_unique<WavStream>(dir_ + "/audio.wav", kernel::kOutputRateHz);
    if (!track_->Commit()) return Fail(out_->final_path(), track_->error());
    std::string why;
    if (!out_->Commit(&why)) return Fail(out_->final_path(), why);
    return true;
  }

  /// The names a directory render writes (what --force may replace).
  static bool IsOwnFile(const std::string& name) {
    if (name == "audio.wav") return true;
    return name.size() == 16 && name.rfind("frame_", 0) == 0 && name.ends_with(".png") &&
           name.find_first_not_of("0123456789", 6) == 12;
  }

 private:
  // A frame's PNG, encoded once and written for every frame that shows the same picture.
  struct Encoded {
    std::mutex mutex;
    std::condition_variable ready_cv;
    bool ready = false;
    std::vector<std::uint8_t> bytes;
  };
  struct Job {
    std::string path;
    std::shared_ptr<const std::vector<std::uint8_t>> indices;  // null: another job encodes `png`
    Palette16 palette{};
    std::shared_ptr<Encoded> png;
  };

  void Work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      Encoded& png = *job.png;
      if (job.indices) {
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!EncodeIndexedPng(job.indices->data(), kWidth, kHeight, kWidth, scale_,
                              FrameFormat(job.palette), bytes, &why)) {
          Record(why);
        }
        std::lock_guard lock(png.mutex);
        png.bytes = std::move(bytes);
        png.ready = true;
        png.ready_cv.notify_all();
      }
      std::unique_lock lock(png.mutex);
      png.ready_cv.wait(lock, [&] { return png.ready; });
      std::string why;
      if (png.bytes.empty() || !WriteFileAtomically(job.path, png.bytes, &why)) {
        Record(why.empty() ? "the frame could not be encoded" : why);
      }
    }
  }

  // Lets the workers finish what is queued, then ends them.
  void Drain() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) {
      if (t.joinable()) t.join();
    }
    workers_.clear();
  }

  void Record(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (error_text_.empty()) error_text_ = why;
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return !error_text_.empty();
  }
  std::string first_error() {
    std::lock_guard lock(mutex_);
    return error_text_;
  }

  std::unique_ptr<AtomicDirectory> out_;
  std::string dir_;
  int scale_;
  std::unique_ptr<WavStream> track_;
  std::shared_ptr<const std::vector<std::uint8_t>> last_indices_;
  Palette16 last_palette_{};
  std::shared_ptr<Encoded> last_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::string error_text_;
  std::vector<std::thread> workers_;
};

/// An animated GIF: every frame time's picture, each shown until the next one that differs.
/// An output file written as the frames come: opened under its temporary name, closed and put
/// in place by Commit.
class StreamedFileSink : public FrameSink {
 public:
  explicit StreamedFileSink(const std::string& path, const char* mode = "wb") : file_(path) {
    out_ = file_.OpenStream(mode);
    if (!out_) Fail(path, file_.ok() ? std::strerror(errno) : file_.error());
  }
  ~StreamedFileSink() override {
    if (out_) std::fclose(out_);
  }

  bool wants_audio() const override { return false; }

 protected:
  /// The error of the last write (errno).
  bool WriteFailed() { return Fail(file_.final_path(), std::strerror(errno)); }
  bool Put(const std::vector<std::uint8_t>& bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size() ||
           WriteFailed();
  }
  /// Closes the file and renames it into place; `written` false: the writer failed (errno).
  bool Commit(bool written) {
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    if (!written || !closed) return WriteFailed();
    std::string why;
    if (!file_.Commit(&why)) return Fail(file_.final_path(), why);
    return true;
  }

  AtomicFile file_;
  std::FILE* out_ = nullptr;
};

/// An animated GIF.
class GifSink final : public StreamedFileSink {
 public:
  GifSink(std::string path, int scale, int fps)
      : StreamedFileSink(path), fps_(fps), writer_(kWidth, kHeight, scale) {}

  bool Frame(std::int64_t index, const std::uint8_t* indices, const Palette16& palette) override {
    writer_.AddFrame(indices, palette, index * kMicros / fps_);
    return Put(writer_.TakeBytes());
  }

  bool Finish(std::int64_t end_us) override {
    // The animation lasts as long as the render (its sound track would).
    return Put(writer_.Finish(end_us)) && Commit(true);
  }

 private:
  int fps_;
  GifWriter writer_;
};

/// An animated PNG (its writer goes back to complete its header: the file is opened for update).
class ApngSink final : public StreamedFileSink {
 public:
  ApngSink(std::string path, int scale, int fps) : StreamedFileSink(path, "w+b"), fps_(fps) {
    if (out_) writer_ = std::make_unique<ApngWriter>(out_, kWidth, kHeight, scale);
  }

  bool Frame(std::int64_t index, const std::uint8_t* indices, const Palette16& palette) override {
    return writer_->AddFrame(indices, palette, index * kMicros / fps_) || WriteFailed();
  }

  bool Finish(std::int64_t end_us) override { return Commit(writer_->Finish(end_us)); }

 private:
  int fps_;
  std::unique_ptr<ApngWriter> writer_;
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

  bool wants_audio() const override { return false; }

  bool Finish(std::int64_t) override {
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
  explicit WavSink(std::string path)
      : path_(std::move(path)), track_(path_, kernel::kOutputRateHz) {}
  bool wants_frames() const override { return false; }
  bool Frame(std::int64_t, const std::uint8_t*, const Palette16&) override { return true; }
  bool Audio(const std::int16_t* samples, std::size_t count) override {
    if (!track_.Write(samples, count)) return Fail(path_, track_.error());
    return true;
  }
  bool Finish(std::int64_t) override {
    if (!track_.Commit()) return Fail(path_, track_.error());
    return true;
  }

 private:
  std::string path_;
  WavStream track_;
};

/// Picture and sound through FFmpeg.
class VideoSink final : public FrameSink {
 public:
  VideoSink(const std::string& path, VideoContainer container, int scale, int fps) : file_(path) {
    std::string why;
    if (!file_.ok()) {
      Fail(path, file_.error());
      return;
    }
    writer_ = VideoWriter::Open(file_.temp_path(), container, kWidth, kHeight, scale, fps, &why);
    if (!writer_) Fail(path, why);
  }

  bool ok() const { return writer_ != nullptr; }

  bool Frame(std::int64_t, const std::uint8_t* indices, const Palette16& palette) override {
    if (!writer_->WriteFrame(indices, kWidth, palette))
      return Fail(file_.final_path(), writer_->error());
    return true;
  }

  bool Audio(const std::int16_t* samples, std::size_t count) override {
    if (!writer_->WriteAudio(samples, count)) return Fail(file_.final_path(), writer_->error());
    return true;
  }

  bool Finish(std::int64_t) override {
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

// Each output the renderer writes: what OUT ends in, what the help says of it, and how its
// writer is made (with OUT checked to be writable before the run, not after it). A new output
// is a new row.
using MakeSink = std::unique_ptr<FrameSink> (*)(const RenderOptions& options, std::string* why);

std::unique_ptr<FrameSink> MakeDirectorySink(const RenderOptions& options, std::string* why) {
  auto dir = std::make_unique<AtomicDirectory>(options.out);
  if (!dir->Prepare(options.force, &DirectorySink::IsOwnFile, why)) return nullptr;
  return std::make_unique<DirectorySink>(std::move(dir), options.scale);
}

template <typename Sink, typename... Args>
std::unique_ptr<FrameSink> MakeFileSink(const RenderOptions& options, std::string* why,
                                        Args... args) {
  if (!ProbeWritable(options.out, why)) {
    *why = options.out + ": cannot write: " + *why;
    return nullptr;
  }
  auto sink = std::make_unique<Sink>(options.out, args...);
  if (!sink->error().empty()) {  // the output could not be opened
    *why = sink->error();
    return nullptr;
  }
  return sink;
}

template <VideoContainer container>
std::unique_ptr<FrameSink> MakeVideoSink(const RenderOptions& options, std::string* why) {
  auto video = std::make_unique<VideoSink>(options.out, container, options.scale, options.fps);
  if (!video->ok()) {
    *why = video->error();
    return nullptr;
  }
  return video;
}

struct OutputFormat {
  const char* extension;  // "" for a directory
  OutputKind kind;
  const char* help;
  MakeSink make;
};

const OutputFormat kOutputFormats[] = {
    {"", OutputKind::kDirectory, "a directory: frame_NNNNNN.png at the frame rate and audio.wav",
     MakeDirectorySink},
    {".png", OutputKind::kPng, "one frame, at --at T",
     [](const RenderOptions& o, std::string* why) {
       return MakeFileSink<PngSink>(o, why, o.scale);
     }},
    {".wav", OutputKind::kWav, "the sound track alone",
     [](const RenderOptions& o, std::string* why) { return MakeFileSink<WavSink>(o, why); }},
    {".mp4", OutputKind::kMp4, "H.264 video and AAC sound", MakeVideoSink<VideoContainer::kMp4>},
    {".mkv", OutputKind::kMatroska, "H.264 video and AAC sound in Matroska",
     MakeVideoSink<VideoContainer::kMatroska>},
    {".webm", OutputKind::kWebm, "VP9 video and Opus sound", MakeVideoSink<VideoContainer::kWebm>},
    {".apng", OutputKind::kApng, "an animated PNG (true colour, only what changed, no sound)",
     [](const RenderOptions& o, std::string* why) {
       return MakeFileSink<ApngSink>(o, why, o.scale, o.fps);
     }},
    {".gif", OutputKind::kGif,
     "an animated GIF (the 16 colours exactly, only what changed, no sound)",
     [](const RenderOptions& o, std::string* why) {
       return MakeFileSink<GifSink>(o, why, o.scale, o.fps);
     }},
};

const OutputFormat& FormatOf(OutputKind kind) {
  for (const OutputFormat& f : kOutputFormats) {
    if (f.kind == kind) return f;
  }
  return kOutputFormats[0];
}

}  // namespace

bool ClassifyOutput(const std::string& out, OutputKind& kind, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(out, ec) || (!out.empty() && out.back() == '/')) {
    kind = OutputKind::kDirectory;
    return true;
  }
  const std::string ext = Lower(std::filesystem::path(out).extension().string());
  for (const OutputFormat& f : kOutputFormats) {
    if (ext == f.extension) {
      kind = f.kind;
      return true;
    }
  }
  if (error) {
    std::string known = "a directory";
    for (const OutputFormat& f : kOutputFormats) {
      if (*f.extension) known += std::string(", ") + f.extension;
    }
    *error = "-o " + out + ": unknown output \"" + ext + "\" (" + known + ")";
  }
  return false;
}

std::string RenderOutputsHelp() {
  std::string help;
  for (const OutputFormat& f : kOutputFormats) {
    if (!help.empty()) help += "; ";
    help += *f.extension ? std::string(f.extension) + ": " + f.help : std::string(f.help);
  }
  return help;
}

std::vector<RenderOutput> RenderOutputs() {
  std::vector<RenderOutput> rows;
  for (const OutputFormat& f : kOutputFormats) rows.push_back({f.extension, f.kind, f.help});
  return rows;
}

std::unique_ptr<FrameSink> MakeFrameSink(OutputKind kind, const RenderOptions& options,
                                         std::string* why) {
  return FormatOf(kind).make(options, why);
}

}  // namespace tolp::tool
