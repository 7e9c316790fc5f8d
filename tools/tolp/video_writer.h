// Video files through FFmpeg's libraries: H.264 and AAC in .mp4 or .mkv, VP9 and Opus in .webm.
// The writer lives in a module of its own (libtolp_video.so), loaded only when a video is
// written: FFmpeg's libraries and everything they pull in would otherwise add some 50 ms to
// every start of the tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolp::tool {

enum class VideoContainer { kMp4, kMatroska, kWebm };

/// Encodes 16-colour pictures at a constant frame rate and a 44100 Hz mono sound track into one
/// file. The caller's thread only copies what it hands over: the conversion of the pictures,
/// the two encoders and the muxing run on threads of the writer's own, so that the caller
/// prepares the next picture meanwhile. The encoders run with fixed thread counts and bit-exact
/// flags, the packets are muxed in an order that does not depend on the threads' timing, and the
/// muxers write no dates or version strings, so the same input gives the same bytes.
class VideoWriter {
 public:
  virtual ~VideoWriter() = default;

  using Palette = std::array<std::array<std::uint8_t, 3>, 16>;  // red, green, blue

  /// Opens `path` for writing a picture of `width` x `scale` by `height` x `scale` (the
  /// container is given, not taken from the file name). Returns null with `error` filled when
  /// the video module, an encoder or the file cannot be opened.
  static std::unique_ptr<VideoWriter> Open(const std::string& path, VideoContainer container,
                                           int width, int height, int scale, int fps,
                                           std::string* error);

  /// The next picture: `height` rows of `width` colour indices (0 to 15; others show as 0),
  /// `stride` apart, enlarged `scale` times by nearest neighbour.
  virtual bool WriteFrame(const std::uint8_t* indices, int stride, const Palette& palette) = 0;
  /// The next samples of the sound track (signed 16-bit, mono, 44100 Hz).
  virtual bool WriteAudio(const std::int16_t* samples, std::size_t count) = 0;
  /// Flushes the encoders and completes the file.
  virtual bool Finish() = 0;

  /// What went wrong, after a false result.
  virtual const std::string& error() const = 0;

  /// Names of the encoders in use, e.g. "libx264" and "aac".
  virtual std::string video_encoder() const = 0;
  virtual std::string audio_encoder() const = 0;
};

/// The name of the module and of its entry point.
inline constexpr const char* kVideoModuleName = "libtolp_video.so";
inline constexpr const char* kVideoModuleEntry = "TolpOpenVideoWriter";

/// The module's entry point: a new writer, or null with `error` (NUL-terminated, at most
/// `error_size` bytes) filled.
using OpenVideoWriterFunction = VideoWriter* (*)(const char* path, int container, int width,
                                                 int height, int scale, int fps, char* error,
                                                 std::size_t error_size);

}  // namespace tolp::tool
