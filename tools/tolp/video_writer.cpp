// Video encoding and muxing with libavcodec, libavformat and libswresample; the 16-colour
// pictures are converted to YUV 4:2:0 here, through per-colour tables.
#include "tools/tolp/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tolp::tool {
namespace {

// Fixed, so that the encoded bytes do not depend on the machine's number of processors.
constexpr int kEncoderThreads = 4;
constexpr int kInputRateHz = 44100;
constexpr std::size_t kQueueLimit = 8;  // pictures and sound blocks waiting for the encoder thread

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

const AVCodec* FindEncoder(const char* preferred, AVCodecID fallback) {
  if (const AVCodec* codec = avcodec_find_encoder_by_name(preferred)) return codec;
  return avcodec_find_encoder(fallback);
}

int ChooseSampleRate(const AVCodec* codec) {
  const int* rates = codec->supported_samplerates;
  if (!rates) return kInputRateHz;
  int best = 0;
  for (const int* r = rates; *r; ++r) {
    if (*r == kInputRateHz) return kInputRateHz;
    if (*r > kInputRateHz && (best == 0 || *r < best)) best = *r;
  }
  return best ? best : rates[0];
}

class FfmpegVideoWriter final : public VideoWriter {
 public:
  ~FfmpegVideoWriter() override {
    {
      // An abandoned file: what waits in the queue is dropped, not encoded.
      std::lock_guard lock(mutex_);
      for (Task& t : queue_) av_frame_free(&t.frame);
      queue_.clear();
    }
    StopWorker();
    if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
    avcodec_free_context(&venc_);
    avcodec_free_context(&aenc_);
    swr_free(&swr_);
    av_frame_free(&aframe_);
    if (fifo_) av_audio_fifo_free(fifo_);
    av_packet_free(&packet_);
  }

  bool Open(const std::string& path, VideoContainer container, int width, int height, int scale,
            int fps) {
    in_width_ = width;
    in_height_ = height;
    scale_ = scale;
    width = width * scale;
    height = height * scale;
    width_ = width;
    height_ = height;
    const char* format_name = container == VideoContainer::kMp4        ? "mp4"
                              : container == VideoContainer::kMatroska ? "matroska"
                                                                       : "webm";
    int r = avformat_alloc_output_context2(&fmt_, nullptr, format_name, path.c_str());
    if (r < 0 || !fmt_) return Fail("cannot set up the container", r);
    fmt_->flags |= AVFMT_FLAG_BITEXACT;
    const bool global_header = (fmt_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    const bool webm = container == VideoContainer::kWebm;

    // Picture.
    const AVCodec* vcodec = webm ? FindEncoder("libvpx-vp9", AV_CODEC_ID_VP9)
                                 : FindEncoder("libx264", AV_CODEC_ID_H264);
    if (!vcodec) return Fail(webm ? "no VP9 encoder available" : "no H.264 encoder available");
    venc_ = avcodec_alloc_context3(vcodec);
    venc_->width = width;
    venc_->height = height;
    venc_->time_base = AVRational{1, fps};
    venc_->framerate = AVRational{fps, 1};
    venc_->pix_fmt = AV_PIX_FMT_YUV420P;
    venc_->gop_size = std::max(1, fps * 2);
    venc_->colorspace = AVCOL_SPC_SMPTE170M;
    venc_->color_primaries = AVCOL_PRI_SMPTE170M;
    venc_->color_trc = AVCOL_TRC_SMPTE170M;
    venc_->color_range = AVCOL_RANGE_MPEG;
    venc_->thread_count = kEncoderThreads;
    venc_->flags |= AV_CODEC_FLAG_BITEXACT;
    if (global_header) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* vopts = nullptr;
    if (webm) {
      venc_->bit_rate = 0;
      av_dict_set(&vopts, "deadline", "realtime", 0);
      av_dict_set(&vopts, "cpu-used", "8", 0);
      av_dict_set(&vopts, "crf", "30", 0);
      av_dict_set(&vopts, "row-mt", "0", 0);
    } else {
      av_dict_set(&vopts, "preset", "superfast", 0);
      av_dict_set(&vopts, "crf", "20", 0);
    }
    r = avcodec_open2(venc_, vcodec, &vopts);
    av_dict_free(&vopts);
    if (r < 0) return Fail(std::string("cannot open the video encoder ") + vcodec->name, r);
    vstream_ = avformat_new_stream(fmt_, nullptr);
    if (!vstream_) return Fail("cannot add the video stream");
    avcodec_parameters_from_context(vstream_->codecpar, venc_);
    vstream_->time_base = venc_->time_base;
    vstream_->avg_frame_rate = venc_->framerate;

    // Sound.
    const AVCodec* acodec =
        webm ? FindEncoder("libopus", AV_CODEC_ID_OPUS) : FindEncoder("aac", AV_CODEC_ID_AAC);
    if (!acodec) return Fail(webm ? "no Opus encoder available" : "no AAC encoder available");
    aenc_ = avcodec_alloc_context3(acodec);
    aenc_->sample_fmt = acodec->sample_fmts ? acodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    aenc_->sample_rate = ChooseSampleRate(acodec);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&aenc_->ch_layout, &mono);
    aenc_->bit_rate = webm ? 64000 : 128000;
    aenc_->time_base = AVRational{1, aenc_->sample_rate};
    aenc_->thread_count = 1;
    aenc_->flags |= AV_CODEC_FLAG_BITEXACT;
    if (global_header) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(aenc_, acodec, nullptr);
    if (r < 0) return Fail(std::string("cannot open the audio encoder ") + acodec->name, r);
    frame_size_ = aenc_->frame_size > 0 ? aenc_->frame_size : 1024;
    astream_ = avformat_new_stream(fmt_, nullptr);
    if (!astream_) return Fail("cannot add the audio stream");
    avcodec_parameters_from_context(astream_->codecpar, aenc_);
    astream_->time_base = aenc_->time_base;

    // Sound conversion.
    r = swr_alloc_set_opts2(&swr_, &aenc_->ch_layout, aenc_->sample_fmt, aenc_->sample_rate, &mono,
                            AV_SAMPLE_FMT_S16, kInputRateHz, 0, nullptr);
    if (r < 0 || swr_init(swr_) < 0) return Fail("cannot set up the sound conversion", r);
    fifo_ = av_audio_fifo_alloc(aenc_->sample_fmt, 1, frame_size_ * 4);
    aframe_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!fifo_ || !aframe_ || !packet_) return Fail("out of memory");
    scaled_a_.resize(static_cast<std::size_t>(width));
    scaled_b_.resize(static_cast<std::size_t>(width));

    if ((r = avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
      return Fail("cannot open the file", r);
    }
    if ((r = avformat_write_header(fmt_, nullptr)) < 0) return Fail("cannot write the header", r);
    worker_ = std::thread([this] { WorkerLoop(); });
    return true;
  }

  bool WriteFrame(const std::uint8_t* indices, int stride, const Palette& palette) override {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return Fail("out of memory");
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width_;
    frame->height = height_;
    if (const int r = av_frame_get_buffer(frame, 0); r < 0) {
      av_frame_free(&frame);
      return Fail("out of memory", r);
    }
    ConvertPicture(indices, stride, palette, frame);
    frame->pts = next_video_pts_++;
    Task task;
    task.frame = frame;
    return Push(std::move(task));
  }

  bool WriteAudio(const std::int16_t* samples, std::size_t count) override {
    Task task;
    task.samples.assign(samples, samples + count);
    return Push(std::move(task));
  }

  bool Finish() override {
    Task end;
    end.end = true;
    if (!Push(std::move(end))) return false;
    StopWorker();
    std::lock_guard lock(mutex_);
    if (worker_failed_) {
      error_ = worker_error_;
      return false;
    }
    if (fmt_->pb && avio_closep(&fmt_->pb) < 0) return Fail("cannot close the file");
    return true;
  }

  const std::string& error() const override { return error_; }
  std::string video_encoder() const override { return venc_ ? venc_->codec->name : ""; }
  std::string audio_encoder() const override { return aenc_ ? aenc_->codec->name : ""; }

 private:
  /// One piece of work for the encoder thread, in the order given.
  struct Task {
    AVFrame* frame = nullptr;           // a picture
    std::vector<std::int16_t> samples;  // or sound
    bool end = false;                   // or the end: flush and complete the file
  };

  bool Fail(const std::string& what, int code = 0) {
    error_ = code < 0 ? what + ": " + AvError(code) : what;
    return false;
  }

  bool Push(Task task) {
    std::unique_lock lock(mutex_);
    space_.wait(lock,
                [this] { return queue_.size() < kQueueLimit || worker_failed_ || !running_; });
    if (worker_failed_ || !running_) {
      error_ = worker_failed_ ? worker_error_ : "the encoder has stopped";
      av_frame_free(&task.frame);
      return false;
    }
    queue_.push_back(std::move(task));
    work_.notify_one();
    return true;
  }

  void StopWorker() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    worker_.join();
  }

  /// The encoder thread: takes the tasks in order; all encoding and muxing happens here.
  void WorkerLoop() {
    while (true) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) break;  // stopped without an end: an abandoned file
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      space_.notify_one();
      bool ok = true;
      if (task.frame) {
        ok = Encode(venc_, task.frame, vstream_);
        av_frame_free(&task.frame);
      } else if (task.end) {
        ok = Complete();
      } else {
        ok = EncodeSamples(task.samples.data(), task.samples.size());
      }
      if (!ok || task.end) {
        std::lock_guard lock(mutex_);
        if (!ok) {
          worker_failed_ = true;
          worker_error_ = error_;
        }
        running_ = false;
        space_.notify_all();
        break;
      }
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    space_.notify_all();
  }

  bool EncodeSamples(const std::int16_t* samples, std::size_t count) {
    while (count > 0) {
      const int n = static_cast<int>(std::min<std::size_t>(count, 16384));
      const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
      if (!Convert(in, n)) return false;
      samples += n;
      count -= static_cast<std::size_t>(n);
    }
    return EncodeFullAudioFrames();
  }

  bool Complete() {
    if (!Convert(nullptr, 0)) return false;  // what the resampler still holds
    if (!EncodeFullAudioFrames()) return false;
    const int rest = av_audio_fifo_size(fifo_);
    if (rest > 0) {
      const bool small_last =
          (aenc_->codec->capabilities &
           (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
      if (!EncodeAudioFrame(rest, small_last ? rest : frame_size_)) return false;
    }
    if (!Encode(aenc_, nullptr, astream_) || !Encode(venc_, nullptr, vstream_)) return false;
    const int r = av_write_trailer(fmt_);
    if (r < 0) return Fail("cannot complete the file", r);
    return true;
  }

  /// Colour index to limited-range BT.601 luma and chroma, as the stream is tagged.
  struct YuvTables {
    std::array<std::uint8_t, 256> y{}, u{}, v{};
  };

  static YuvTables MakeTables(const Palette& palette) {
    YuvTables t;
    for (int i = 0; i < 256; ++i) {
      const auto& c = palette[i < 16 ? i : 0];
      const double r = c[0], g = c[1], b = c[2];
      t.y[i] = static_cast<std::uint8_t>(
          std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
      t.u[i] = static_cast<std::uint8_t>(
          std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
      t.v[i] =
          static_cast<std::uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
    }
    return t;
  }

  void ScaleRow(const std::uint8_t* src, std::vector<std::uint8_t>& out) const {
    std::uint8_t* d = out.data();
    for (int x = 0; x < in_width_; ++x) {
      for (int k = 0; k < scale_; ++k) *d++ = src[x];
    }
  }

  /// Nearest-neighbour enlargement and conversion; chroma is the mean of each 2 x 2 block.
  void ConvertPicture(const std::uint8_t* indices, int stride, const Palette& palette,
                      AVFrame* frame) {
    const YuvTables t = MakeTables(palette);
    const int half_width = width_ / 2;
    for (int j = 0; j < height_ / 2; ++j) {
      const int row0 = 2 * j, row1 = 2 * j + 1;
      ScaleRow(indices + static_cast<std::ptrdiff_t>(row0 / scale_) * stride, scaled_a_);
      ScaleRow(indices + static_cast<std::ptrdiff_t>(row1 / scale_) * stride, scaled_b_);
      std::uint8_t* y0 = frame->data[0] + static_cast<std::ptrdiff_t>(row0) * frame->linesize[0];
      std::uint8_t* y1 = frame->data[0] + static_cast<std::ptrdiff_t>(row1) * frame->linesize[0];
      std::uint8_t* u = frame->data[1] + static_cast<std::ptrdiff_t>(j) * frame->linesize[1];
      std::uint8_t* v = frame->data[2] + static_cast<std::ptrdiff_t>(j) * frame->linesize[2];
      const std::uint8_t* a = scaled_a_.data();
      const std::uint8_t* b = scaled_b_.data();
      for (int x = 0; x < width_; ++x) {
        y0[x] = t.y[a[x]];
        y1[x] = t.y[b[x]];
      }
      for (int i = 0; i < half_width; ++i) {
        const std::uint8_t p = a[2 * i], q = a[2 * i + 1], r = b[2 * i], s = b[2 * i + 1];
        u[i] = static_cast<std::uint8_t>((t.u[p] + t.u[q] + t.u[r] + t.u[s] + 2) >> 2);
        v[i] = static_cast<std::uint8_t>((t.v[p] + t.v[q] + t.v[r] + t.v[s] + 2) >> 2);
      }
    }
  }

  bool Convert(const std::uint8_t** in, int count) {
    const int capacity = swr_get_out_samples(swr_, count);
    if (capacity <= 0) return true;
    if (static_cast<int>(convert_buffer_.size()) < capacity * 4) {
      convert_buffer_.resize(static_cast<std::size_t>(capacity) * 4);
    }
    std::uint8_t* out[1] = {convert_buffer_.data()};
    const int converted = swr_convert(swr_, out, capacity, in, count);
    if (converted < 0) return Fail("sound conversion failed", converted);
    if (converted > 0 &&
        av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), converted) < converted) {
      return Fail("out of memory");
    }
    return true;
  }

  bool EncodeFullAudioFrames() {
    while (av_audio_fifo_size(fifo_) >= frame_size_) {
      if (!EncodeAudioFrame(frame_size_, frame_size_)) return false;
    }
    return true;
  }

  /// Encodes `take` samples from the queue as a frame of `length` samples (silence after them).
  bool EncodeAudioFrame(int take, int length) {
    av_frame_unref(aframe_);
    aframe_->nb_samples = length;
    aframe_->format = aenc_->sample_fmt;
    aframe_->sample_rate = aenc_->sample_rate;
    av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout);
    int r = av_frame_get_buffer(aframe_, 0);
    if (r < 0) return Fail("out of memory", r);
    av_samples_set_silence(aframe_->data, 0, length, 1, aenc_->sample_fmt);
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(aframe_->data), take) < take) {
      return Fail("sound queue underflow");
    }
    aframe_->pts = next_audio_pts_;
    next_audio_pts_ += length;
    return Encode(aenc_, aframe_, astream_);
  }

  bool Encode(AVCodecContext* ctx, AVFrame* frame, AVStream* stream) {
    int r = avcodec_send_frame(ctx, frame);
    if (r < 0) return Fail("encoding failed", r);
    while (true) {
      r = avcodec_receive_packet(ctx, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail("encoding failed", r);
      packet_->stream_index = stream->index;
      av_packet_rescale_ts(packet_, ctx->time_base, stream->time_base);
      r = av_interleaved_write_frame(fmt_, packet_);
      if (r < 0) return Fail("cannot write to the file", r);
    }
  }

  int in_width_ = 0;
  int in_height_ = 0;
  int scale_ = 1;
  int width_ = 0;
  int height_ = 0;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* venc_ = nullptr;
  AVCodecContext* aenc_ = nullptr;
  AVStream* vstream_ = nullptr;
  AVStream* astream_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* aframe_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVPacket* packet_ = nullptr;
  int frame_size_ = 1024;
  std::int64_t next_video_pts_ = 0;
  std::int64_t next_audio_pts_ = 0;
  std::vector<std::uint8_t> convert_buffer_;
  std::vector<std::uint8_t> scaled_a_, scaled_b_;
  std::string error_;

  std::thread worker_;
  std::mutex mutex_;  // guards the queue and the flags below
  std::condition_variable work_, space_;
  std::deque<Task> queue_;
  bool running_ = true;
  bool stopping_ = false;
  bool worker_failed_ = false;
  std::string worker_error_;
};

}  // namespace

}  // namespace tolp::tool

/// The module's entry point (see OpenVideoWriterFunction).
extern "C" __attribute__((visibility("default"))) tolp::tool::VideoWriter* TolpOpenVideoWriter(
    const char* path, int container, int width, int height, int scale, int fps, char* error,
    std::size_t error_size) {
  av_log_set_level(AV_LOG_ERROR);
  auto writer = std::make_unique<tolp::tool::FfmpegVideoWriter>();
  if (!writer->Open(path, static_cast<tolp::tool::VideoContainer>(container), width, height, scale,
                    fps)) {
    if (error && error_size > 0) std::snprintf(error, error_size, "%s", writer->error().c_str());
    return nullptr;
  }
  return writer.release();
}
