// Video encoding and muxing with libavcodec, libavformat, libswscale and libswresample.
#include "tools/tolp/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <vector>

namespace tolp::tool {
namespace {

// Fixed, so that the encoded bytes do not depend on the machine's number of processors.
constexpr int kEncoderThreads = 4;
constexpr int kInputRateHz = 44100;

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
    if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
    avcodec_free_context(&venc_);
    avcodec_free_context(&aenc_);
    sws_freeContext(sws_);
    swr_free(&swr_);
    av_frame_free(&vframe_);
    av_frame_free(&aframe_);
    if (fifo_) av_audio_fifo_free(fifo_);
    av_packet_free(&packet_);
  }

  bool Open(const std::string& path, VideoContainer container, int width, int height, int fps) {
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
      av_dict_set(&vopts, "preset", "veryfast", 0);
      av_dict_set(&vopts, "tune", "animation", 0);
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
    const AVCodec* acodec = webm ? FindEncoder("libopus", AV_CODEC_ID_OPUS)
                                 : FindEncoder("aac", AV_CODEC_ID_AAC);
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

    // Conversions.
    sws_ = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                          SWS_POINT | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws_) return Fail("cannot set up the picture conversion");
    r = swr_alloc_set_opts2(&swr_, &aenc_->ch_layout, aenc_->sample_fmt, aenc_->sample_rate,
                            &mono, AV_SAMPLE_FMT_S16, kInputRateHz, 0, nullptr);
    if (r < 0 || swr_init(swr_) < 0) return Fail("cannot set up the sound conversion", r);
    fifo_ = av_audio_fifo_alloc(aenc_->sample_fmt, 1, frame_size_ * 4);
    vframe_ = av_frame_alloc();
    aframe_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!fifo_ || !vframe_ || !aframe_ || !packet_) return Fail("out of memory");
    vframe_->format = AV_PIX_FMT_YUV420P;
    vframe_->width = width;
    vframe_->height = height;
    if ((r = av_frame_get_buffer(vframe_, 0)) < 0) return Fail("out of memory", r);

    if ((r = avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
      return Fail("cannot open the file", r);
    }
    if ((r = avformat_write_header(fmt_, nullptr)) < 0) return Fail("cannot write the header", r);
    header_written_ = true;
    return true;
  }

  bool WriteFrame(const std::uint8_t* rgb, int stride) override {
    int r = av_frame_make_writable(vframe_);
    if (r < 0) return Fail("out of memory", r);
    const std::uint8_t* const planes[1] = {rgb};
    const int strides[1] = {stride};
    sws_scale(sws_, planes, strides, 0, height_, vframe_->data, vframe_->linesize);
    vframe_->pts = next_video_pts_++;
    return Encode(venc_, vframe_, vstream_);
  }

  bool WriteAudio(const std::int16_t* samples, std::size_t count) override {
    while (count > 0) {
      const int n = static_cast<int>(std::min<std::size_t>(count, 16384));
      const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
      if (!Convert(in, n)) return false;
      samples += n;
      count -= static_cast<std::size_t>(n);
    }
    return EncodeFullAudioFrames();
  }

  bool Finish() override {
    if (!Convert(nullptr, 0)) return false;  // what the resampler still holds
    if (!EncodeFullAudioFrames()) return false;
    const int rest = av_audio_fifo_size(fifo_);
    if (rest > 0) {
      const bool small_last = (aenc_->codec->capabilities &
                               (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
      if (!EncodeAudioFrame(rest, small_last ? rest : frame_size_)) return false;
    }
    if (!Encode(aenc_, nullptr, astream_) || !Encode(venc_, nullptr, vstream_)) return false;
    const int r = av_write_trailer(fmt_);
    if (r < 0) return Fail("cannot complete the file", r);
    if (fmt_->pb && avio_closep(&fmt_->pb) < 0) return Fail("cannot close the file");
    return true;
  }

  const std::string& error() const override { return error_; }
  std::string video_encoder() const override { return venc_ ? venc_->codec->name : ""; }
  std::string audio_encoder() const override { return aenc_ ? aenc_->codec->name : ""; }

 private:
  bool Fail(const std::string& what, int code = 0) {
    error_ = code < 0 ? what + ": " + AvError(code) : what;
    return false;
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
    if (converted > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), converted) <
                             converted) {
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

  int width_ = 0;
  int height_ = 0;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* venc_ = nullptr;
  AVCodecContext* aenc_ = nullptr;
  AVStream* vstream_ = nullptr;
  AVStream* astream_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* vframe_ = nullptr;
  AVFrame* aframe_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVPacket* packet_ = nullptr;
  int frame_size_ = 1024;
  std::int64_t next_video_pts_ = 0;
  std::int64_t next_audio_pts_ = 0;
  bool header_written_ = false;
  std::vector<std::uint8_t> convert_buffer_;
  std::string error_;
};

}  // namespace

std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string& path, VideoContainer container,
                                               int width, int height, int fps,
                                               std::string* error) {
  av_log_set_level(AV_LOG_ERROR);
  auto writer = std::make_unique<FfmpegVideoWriter>();
  if (!writer->Open(path, container, width, height, fps)) {
    if (error) *error = writer->error();
    return nullptr;
  }
  return writer;
}

}  // namespace tolp::tool
