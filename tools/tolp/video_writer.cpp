// Video encoding and muxing with libavcodec, libavformat and libswresample; the 16-colour
// pictures are converted to YUV 4:2:0 here, through per-colour tables.
//
// Three threads of the writer's own, with bounded queues between them and the caller:
//
//   caller: indices + palette ──> conversion thread: YUV picture ──> video encoder thread ─┐
//   caller: sound block ─────────────────────────────────────────> sound encoder thread ──┴> mux
//
// The caller only copies what it hands over. Each piece of work gets a number in the caller's
// order, and each packet carries the number of the work whose encoding gave it. The packets are
// muxed in the order of those numbers, a packet only once the other encoder has finished all of
// its work numbered lower, so the file is the one a single thread doing all the work in the
// caller's order would write, whatever the threads' timing. Whichever encoder thread hands over
// packets that may go out writes them (one thread at a time, outside the lock).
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
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tolp::tool {
namespace {

// Fixed, so that the encoded bytes do not depend on the machine's number of processors.
constexpr int kEncoderThreads = 4;
constexpr int kInputRateHz = 44100;
// The queues' bounds, so that the memory in use does not grow with the length of the video.
constexpr std::size_t kQueueLimit = 8;         // pictures and sound blocks from the caller
constexpr std::size_t kFrameQueueLimit = 4;    // converted pictures waiting for the encoder
constexpr std::size_t kSoundBlock = 16384;     // samples in one queued sound block, at most
constexpr std::size_t kMuxBacklogLimit = 256;  // packets of one stream waiting for the other's

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string Describe(const std::string& what, int code) {
  return code < 0 ? what + ": " + AvError(code) : what;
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

/// Encoded packets on their way to the muxer; frees what it still holds.
struct PacketList {
  std::vector<AVPacket*> packets;
  PacketList() = default;
  PacketList(const PacketList&) = delete;
  PacketList& operator=(const PacketList&) = delete;
  ~PacketList() {
    for (AVPacket*& p : packets) av_packet_free(&p);
  }
};

class FfmpegVideoWriter final : public VideoWriter {
 public:
  ~FfmpegVideoWriter() override {
    // An abandoned file (no Finish, or a failed one): the threads stop where they are and
    // what waits in the queues is dropped, not encoded.
    {
      std::lock_guard lock(mutex_);
      StopLocked("the writer was closed");
    }
    JoinThreads();
    for (FrameWork& w : frames_.items) av_frame_free(&w.frame);
    for (AVFrame*& f : spare_frames_) av_frame_free(&f);
    for (auto& waiting : waiting_) {
      for (Muxable& m : waiting) av_packet_free(&m.packet);
    }
    if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
    avcodec_free_context(&venc_);
    avcodec_free_context(&aenc_);
    swr_free(&swr_);
    av_frame_free(&aframe_);
    if (fifo_) av_audio_fifo_free(fifo_);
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
    if (!fifo_ || !aframe_) return Fail("out of memory");
    scaled_a_.resize(static_cast<std::size_t>(width));
    scaled_b_.resize(static_cast<std::size_t>(width));

    if ((r = avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
      return Fail("cannot open the file", r);
    }
    if ((r = avformat_write_header(fmt_, nullptr)) < 0) return Fail("cannot write the header", r);
    // The muxer may have changed the streams' time bases while writing the header.
    stream_time_base_[kVideo] = vstream_->time_base;
    stream_time_base_[kAudio] = astream_->time_base;
    stream_index_[kVideo] = vstream_->index;
    stream_index_[kAudio] = astream_->index;
    try {
      converter_ = std::thread([this] { ConversionLoop(); });
      video_thread_ = std::thread([this] { VideoLoop(); });
      sound_thread_ = std::thread([this] { SoundLoop(); });
    } catch (const std::system_error& e) {
      return Fail(std::string("cannot start the encoder threads: ") + e.what());
    }
    return true;
  }

  bool WriteFrame(const std::uint8_t* indices, int stride, const Palette& palette) override {
    if (finished_) return Fail("the writer is finished");
    PictureWork work = SparePicture();
    const auto row = static_cast<std::size_t>(in_width_);
    work.indices.resize(row * static_cast<std::size_t>(in_height_));
    for (int y = 0; y < in_height_; ++y) {
      std::memcpy(work.indices.data() + static_cast<std::size_t>(y) * row,
                  indices + static_cast<std::ptrdiff_t>(y) * stride, row);
    }
    work.palette = palette;
    work.pts = next_video_pts_++;
    return Submit(pictures_, std::move(work), kVideo);
  }

  bool WriteAudio(const std::int16_t* samples, std::size_t count) override {
    if (finished_) return Fail("the writer is finished");
    std::size_t done = 0;
    do {  // in blocks of at most kSoundBlock (an empty block for no samples)
      const std::size_t n = std::min(count - done, kSoundBlock);
      SoundWork work;
      work.samples.assign(samples + done, samples + done + n);
      if (!Submit(sounds_, std::move(work), kAudio)) return false;
      done += n;
    } while (done < count);
    return true;
  }

  bool Finish() override {
    if (finished_) return Fail("the writer is finished");
    finished_ = true;
    // The sound's end is numbered before the picture's: the sound encoder's last packets go
    // out before the video encoder's.
    SoundWork sound_end;
    sound_end.end = true;
    PictureWork picture_end;
    picture_end.end = true;
    const bool handed_over = Submit(sounds_, std::move(sound_end), kAudio) &&
                             Submit(pictures_, std::move(picture_end), kVideo);
    JoinThreads();  // each thread ends after its end, or at once when one has failed
    if (!handed_over) return false;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        error_ = failure_;
        return false;
      }
    }
    const int r = av_write_trailer(fmt_);
    if (r < 0) return Fail("cannot complete the file", r);
    if (fmt_->pb && avio_closep(&fmt_->pb) < 0) return Fail("cannot close the file");
    return true;
  }

  const std::string& error() const override { return error_; }
  std::string video_encoder() const override { return venc_ ? venc_->codec->name : ""; }
  std::string audio_encoder() const override { return aenc_ ? aenc_->codec->name : ""; }

 private:
  enum Stream { kVideo = 0, kAudio = 1 };

  /// A picture from the caller, for the conversion thread.
  struct PictureWork {
    std::uint64_t number = 0;
    std::int64_t pts = 0;
    std::vector<std::uint8_t> indices;  // in_height_ rows of in_width_
    Palette palette{};
    bool end = false;  // or the end of the pictures
  };
  /// A converted picture, for the video encoder thread.
  struct FrameWork {
    std::uint64_t number = 0;
    AVFrame* frame = nullptr;  // null at the end: the encoder is flushed
    bool end = false;
  };
  /// A sound block from the caller, for the sound encoder thread.
  struct SoundWork {
    std::uint64_t number = 0;
    std::vector<std::int16_t> samples;
    bool end = false;  // or the end of the sound: flushed
  };
  /// A packet waiting for its turn in the file.
  struct Muxable {
    std::uint64_t number;  // of the work whose encoding gave it
    AVPacket* packet;
  };

  /// A bounded queue between two threads (guarded by mutex_).
  template <typename T>
  struct Queue {
    explicit Queue(std::size_t bound) : limit(bound) {}
    const std::size_t limit;
    std::deque<T> items;
    std::condition_variable filled, emptied;
  };

  /// On the caller's thread, before the threads start and after they end.
  bool Fail(const std::string& what, int code = 0) {
    error_ = Describe(what, code);
    return false;
  }

  /// On the writer's threads: stops all of them; the caller's next call returns the error.
  bool Failed(const std::string& what, int code = 0) {
    std::lock_guard lock(mutex_);
    StopLocked(Describe(what, code));
    return false;
  }

  void StopLocked(const std::string& why) {
    if (!stopped_) {
      stopped_ = true;
      failure_ = why;
    }
    pictures_.filled.notify_all();
    pictures_.emptied.notify_all();
    frames_.filled.notify_all();
    frames_.emptied.notify_all();
    sounds_.filled.notify_all();
    sounds_.emptied.notify_all();
    muxed_.notify_all();
  }

  void JoinThreads() {
    for (std::thread* t : {&converter_, &video_thread_, &sound_thread_}) {
      if (t->joinable()) t->join();
    }
  }

  /// The caller's hand-over: numbers the work and queues it for the stream's first thread.
  template <typename T>
  bool Submit(Queue<T>& queue, T work, Stream stream) {
    std::unique_lock lock(mutex_);
    queue.emptied.wait(lock, [&] { return queue.items.size() < queue.limit || stopped_; });
    if (stopped_) {
      error_ = failure_;
      return false;
    }
    work.number = next_number_++;
    unfinished_[stream].push_back(work.number);
    queue.items.push_back(std::move(work));
    queue.filled.notify_one();
    return true;
  }

  /// From one of the writer's threads to the next; false (and nothing queued) once stopped.
  template <typename T>
  bool Put(Queue<T>& queue, T& work) {
    std::unique_lock lock(mutex_);
    queue.emptied.wait(lock, [&] { return queue.items.size() < queue.limit || stopped_; });
    if (stopped_) return false;
    queue.items.push_back(std::move(work));
    queue.filled.notify_one();
    return true;
  }

  /// The next work of a queue; false once stopped.
  template <typename T>
  bool Take(Queue<T>& queue, T* work) {
    std::unique_lock lock(mutex_);
    queue.filled.wait(lock, [&] { return !queue.items.empty() || stopped_; });
    if (stopped_) return false;
    *work = std::move(queue.items.front());
    queue.items.pop_front();
    queue.emptied.notify_one();
    return true;
  }

  /// A picture whose index buffer is one the conversion thread is done with, if there is one.
  PictureWork SparePicture() {
    PictureWork work;
    std::lock_guard lock(mutex_);
    if (!spare_indices_.empty()) {
      work.indices = std::move(spare_indices_.back());
      spare_indices_.pop_back();
    }
    return work;
  }

  /// A picture for the conversion thread to fill: one the encoder is done with, or a new one.
  /// Null (with the failure recorded) when out of memory.
  AVFrame* SpareFrame() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_frames_.empty()) {
        AVFrame* frame = spare_frames_.back();
        spare_frames_.pop_back();
        return frame;
      }
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
      Failed("out of memory");
      return nullptr;
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width_;
    frame->height = height_;
    if (const int r = av_frame_get_buffer(frame, 0); r < 0) {
      av_frame_free(&frame);
      Failed("out of memory", r);
      return nullptr;
    }
    return frame;
  }

  // ---------------------------------------------------------------------------------------
  // The threads.

  void ConversionLoop() {
    for (;;) {
      PictureWork work;
      if (!Take(pictures_, &work)) return;
      FrameWork out;
      out.number = work.number;
      out.end = work.end;
      if (!work.end) {
        out.frame = SpareFrame();
        if (!out.frame) return;
        ConvertPicture(work.indices.data(), in_width_, work.palette, out.frame);
        out.frame->pts = work.pts;
        std::lock_guard lock(mutex_);
        spare_indices_.push_back(std::move(work.indices));
      }
      if (!Put(frames_, out)) {
        av_frame_free(&out.frame);
        return;
      }
      if (work.end) return;
    }
  }

  void VideoLoop() {
    PacketList out;
    for (;;) {
      FrameWork work;
      if (!Take(frames_, &work)) return;
      const bool ok = Encode(venc_, work.frame, kVideo, &out);  // a null frame flushes
      if (work.frame && av_frame_is_writable(work.frame)) {     // the encoder keeps no reference
        std::lock_guard lock(mutex_);
        spare_frames_.push_back(work.frame);
      } else {
        av_frame_free(&work.frame);
      }
      if (!ok || !Deliver(kVideo, work.number, &out) || work.end) return;
    }
  }

  void SoundLoop() {
    PacketList out;
    for (;;) {
      SoundWork work;
      if (!Take(sounds_, &work)) return;
      const bool ok = work.end ? FinishSound(&out)
                               : EncodeSamples(work.samples.data(), work.samples.size(), &out);
      if (!ok || !Deliver(kAudio, work.number, &out) || work.end) return;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Muxing.

  /// Hands over the packets that the encoding of work `number` gave; muxes what may go out.
  /// Waits while too many of the stream's packets wait for the other stream. False once stopped.
  bool Deliver(Stream stream, std::uint64_t number, PacketList* out) {
    std::unique_lock lock(mutex_);
    for (AVPacket* p : out->packets) waiting_[stream].push_back(Muxable{number, p});
    out->packets.clear();
    unfinished_[stream].pop_front();  // `number`: a stream's work is done in order
    MuxLocked(lock);
    muxed_.wait(lock, [&] { return waiting_[stream].size() <= kMuxBacklogLimit || stopped_; });
    return !stopped_;
  }

  /// No packet of `stream` can come from work numbered below `number` any more.
  bool PassedLocked(Stream stream, std::uint64_t number) const {
    return unfinished_[stream].empty() || unfinished_[stream].front() > number;
  }

  /// Moves to `batch` the waiting packets that are next in the file, in order.
  void TakeMuxableLocked(std::vector<AVPacket*>* batch) {
    for (;;) {
      const auto& video = waiting_[kVideo];
      const auto& audio = waiting_[kAudio];
      Stream next;
      if (!video.empty() && (audio.empty() || video.front().number < audio.front().number)) {
        next = kVideo;
      } else if (!audio.empty()) {
        next = kAudio;
      } else {
        return;
      }
      const Stream other = next == kVideo ? kAudio : kVideo;
      if (waiting_[other].empty() && !PassedLocked(other, waiting_[next].front().number)) return;
      batch->push_back(waiting_[next].front().packet);
      waiting_[next].pop_front();
    }
  }

  /// Writes what may go out; one thread at a time writes (another's packets that become ready
  /// meanwhile are written by it too), with the lock released while it writes.
  void MuxLocked(std::unique_lock<std::mutex>& lock) {
    if (muxing_) return;
    muxing_ = true;
    std::vector<AVPacket*> batch;
    while (!stopped_) {
      TakeMuxableLocked(&batch);
      if (batch.empty()) break;
      lock.unlock();
      int r = 0;
      for (AVPacket*& p : batch) {
        if (r >= 0) r = av_interleaved_write_frame(fmt_, p);
        av_packet_free(&p);
      }
      batch.clear();
      lock.lock();
      if (r < 0) StopLocked(Describe("cannot write to the file", r));
      muxed_.notify_all();
    }
    muxing_ = false;
  }

  // ---------------------------------------------------------------------------------------
  // Encoding (each encoder on its own thread).

  bool Encode(AVCodecContext* ctx, const AVFrame* frame, Stream stream, PacketList* out) {
    int r = avcodec_send_frame(ctx, frame);
    if (r < 0) return Failed("encoding failed", r);
    while (true) {
      AVPacket* packet = av_packet_alloc();
      if (!packet) return Failed("out of memory");
      r = avcodec_receive_packet(ctx, packet);
      if (r < 0) {
        av_packet_free(&packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        return Failed("encoding failed", r);
      }
      packet->stream_index = stream_index_[stream];
      av_packet_rescale_ts(packet, ctx->time_base, stream_time_base_[stream]);
      out->packets.push_back(packet);
    }
  }

  bool EncodeSamples(const std::int16_t* samples, std::size_t count, PacketList* out) {
    while (count > 0) {
      const int n = static_cast<int>(std::min(count, kSoundBlock));
      const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
      if (!Convert(in, n)) return false;
      samples += n;
      count -= static_cast<std::size_t>(n);
    }
    return EncodeFullAudioFrames(out);
  }

  bool FinishSound(PacketList* out) {
    if (!Convert(nullptr, 0)) return false;  // what the resampler still holds
    if (!EncodeFullAudioFrames(out)) return false;
    const int rest = av_audio_fifo_size(fifo_);
    if (rest > 0) {
      const bool small_last =
          (aenc_->codec->capabilities &
           (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
      if (!EncodeAudioFrame(rest, small_last ? rest : frame_size_, out)) return false;
    }
    return Encode(aenc_, nullptr, kAudio, out);
  }

  /// Colour index to limited-range BT.601 luma and chroma, as the stream is tagged; also for
  /// two neighbouring pixels at once, indexed by first * 16 + second: their two luma bytes in
  /// memory order, and the sums of their chroma (u in the low 16 bits, v in the high 16).
  struct YuvTables {
    std::array<std::uint8_t, 16> y{};
    std::array<std::uint16_t, 256> y2{};
    std::array<std::uint32_t, 256> uv2{};
  };

  static YuvTables MakeTables(const Palette& palette) {
    YuvTables t;
    std::array<std::uint8_t, 16> u{}, v{};
    for (int i = 0; i < 16; ++i) {
      const double r = palette[i][0], g = palette[i][1], b = palette[i][2];
      t.y[i] = static_cast<std::uint8_t>(
          std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
      u[i] = static_cast<std::uint8_t>(
          std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
      v[i] =
          static_cast<std::uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
    }
    for (int p = 0; p < 16; ++p) {
      for (int q = 0; q < 16; ++q) {
        const std::uint8_t pair[2] = {t.y[p], t.y[q]};
        std::memcpy(&t.y2[p * 16 + q], pair, 2);
        t.uv2[p * 16 + q] =
            static_cast<std::uint32_t>(u[p] + u[q]) | static_cast<std::uint32_t>(v[p] + v[q]) << 16;
      }
    }
    return t;
  }

  /// Nearest-neighbour enlargement of a row.
  void ScaleRow(const std::uint8_t* src, std::vector<std::uint8_t>& out) const {
    std::uint8_t* d = out.data();
    const int width = in_width_, scale = scale_;  // locals: the stores cannot change them
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < scale; ++k) *d++ = src[x];
    }
  }

  /// Nearest-neighbour enlargement and conversion; chroma is the mean of each 2 x 2 block
  /// (rounded half up), taken two pixels of a row at a time.
  void ConvertPicture(const std::uint8_t* indices, int stride, const Palette& palette,
                      AVFrame* frame) {
    const YuvTables t = MakeTables(palette);
    const auto colour = [](std::uint8_t c) -> unsigned { return c < 16 ? c : 0; };  // as shown
    const int pairs = width_ / 2;
    for (int j = 0; j < height_ / 2; ++j) {
      const int row0 = 2 * j, row1 = 2 * j + 1;
      const std::uint8_t* a = indices + static_cast<std::ptrdiff_t>(row0 / scale_) * stride;
      const std::uint8_t* b = indices + static_cast<std::ptrdiff_t>(row1 / scale_) * stride;
      if (scale_ > 1) {
        const bool same_row = a == b;
        ScaleRow(a, scaled_a_);
        a = scaled_a_.data();
        if (same_row) {
          b = a;
        } else {
          ScaleRow(b, scaled_b_);
          b = scaled_b_.data();
        }
      }
      std::uint8_t* y0 = frame->data[0] + static_cast<std::ptrdiff_t>(row0) * frame->linesize[0];
      std::uint8_t* y1 = frame->data[0] + static_cast<std::ptrdiff_t>(row1) * frame->linesize[0];
      std::uint8_t* u = frame->data[1] + static_cast<std::ptrdiff_t>(j) * frame->linesize[1];
      std::uint8_t* v = frame->data[2] + static_cast<std::ptrdiff_t>(j) * frame->linesize[2];
      for (int i = 0; i < pairs; ++i) {
        const unsigned top = colour(a[2 * i]) << 4 | colour(a[2 * i + 1]);
        const unsigned bottom = colour(b[2 * i]) << 4 | colour(b[2 * i + 1]);
        std::memcpy(y0 + 2 * i, &t.y2[top], 2);
        std::memcpy(y1 + 2 * i, &t.y2[bottom], 2);
        const std::uint32_t sum = t.uv2[top] + t.uv2[bottom];
        u[i] = static_cast<std::uint8_t>(((sum & 0xFFFF) + 2) >> 2);
        v[i] = static_cast<std::uint8_t>(((sum >> 16) + 2) >> 2);
      }
      if (width_ % 2 != 0) {
        y0[width_ - 1] = t.y[colour(a[width_ - 1])];
        y1[width_ - 1] = t.y[colour(b[width_ - 1])];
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
    if (converted < 0) return Failed("sound conversion failed", converted);
    if (converted > 0 &&
        av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), converted) < converted) {
      return Failed("out of memory");
    }
    return true;
  }

  bool EncodeFullAudioFrames(PacketList* out) {
    while (av_audio_fifo_size(fifo_) >= frame_size_) {
      if (!EncodeAudioFrame(frame_size_, frame_size_, out)) return false;
    }
    return true;
  }

  /// Encodes `take` samples from the queue as a frame of `length` samples (silence after them).
  bool EncodeAudioFrame(int take, int length, PacketList* out) {
    av_frame_unref(aframe_);
    aframe_->nb_samples = length;
    aframe_->format = aenc_->sample_fmt;
    aframe_->sample_rate = aenc_->sample_rate;
    av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout);
    int r = av_frame_get_buffer(aframe_, 0);
    if (r < 0) return Failed("out of memory", r);
    av_samples_set_silence(aframe_->data, 0, length, 1, aenc_->sample_fmt);
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(aframe_->data), take) < take) {
      return Failed("sound queue underflow");
    }
    aframe_->pts = next_audio_pts_;
    next_audio_pts_ += length;
    return Encode(aenc_, aframe_, kAudio, out);
  }

  // Set up by Open, then only read.
  int in_width_ = 0;
  int in_height_ = 0;
  int scale_ = 1;
  int width_ = 0;
  int height_ = 0;
  AVStream* vstream_ = nullptr;
  AVStream* astream_ = nullptr;
  AVRational stream_time_base_[2] = {};
  int stream_index_[2] = {};
  int frame_size_ = 1024;
  // Used by one thread at a time: the one that muxes (see MuxLocked), after the threads Finish.
  AVFormatContext* fmt_ = nullptr;
  // The video encoder thread's.
  AVCodecContext* venc_ = nullptr;
  // The sound encoder thread's.
  AVCodecContext* aenc_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* aframe_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  std::int64_t next_audio_pts_ = 0;
  std::vector<std::uint8_t> convert_buffer_;
  // The conversion thread's.
  std::vector<std::uint8_t> scaled_a_, scaled_b_;

  // The caller's.
  std::int64_t next_video_pts_ = 0;
  bool finished_ = false;
  std::string error_;

  std::thread converter_, video_thread_, sound_thread_;
  std::mutex mutex_;  // guards everything below
  Queue<PictureWork> pictures_{kQueueLimit};
  Queue<FrameWork> frames_{kFrameQueueLimit};
  Queue<SoundWork> sounds_{kQueueLimit};
  std::vector<std::vector<std::uint8_t>> spare_indices_;  // buffers to use again
  std::vector<AVFrame*> spare_frames_;
  std::uint64_t next_number_ = 0;
  std::deque<std::uint64_t> unfinished_[2];  // the numbers of each stream's unfinished work
  std::deque<Muxable> waiting_[2];           // each stream's packets not yet muxed, in order
  bool muxing_ = false;                      // a thread is writing packets
  std::condition_variable muxed_;
  bool stopped_ = false;  // a thread failed (failure_ says why) or the writer is closed
  std::string failure_;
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
