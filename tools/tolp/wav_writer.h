// WAV files: the extracted sounds and the rendered sound track. Plain PCM in a RIFF file (the
// 44-byte header, then the samples), written by the tool itself: writing needs no sound library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tolp::tool {

/// Writes signed 16-bit mono samples at `rate_hz` to `path` (through a temporary name).
bool WriteWav16(const std::string& path, const std::int16_t* samples, std::size_t count,
                int rate_hz, std::string* error);

/// A mono WAV file written as its samples come, through a temporary name: memory does not grow
/// with its length. Commit puts it in place; until then nothing is at `path`.
class WavStream {
 public:
  /// 16-bit samples by default; 8 for unsigned bytes.
  WavStream(std::string path, int rate_hz, int bits = 16);
  ~WavStream();
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  bool ok() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }
  /// Signed 16-bit samples (a 16-bit stream).
  bool Write(const std::int16_t* samples, std::size_t count);
  /// Bytes in the file's own form (an 8-bit stream: unsigned, silence at 128).
  bool WriteBytes(const std::uint8_t* bytes, std::size_t count);
  /// Completes the header (and the pad byte an odd length needs) and renames the file in place.
  bool Commit();

 private:
  bool Fail();

  std::unique_ptr<class AtomicFile> atomic_;
  std::FILE* file_ = nullptr;
  int bits_;
  int rate_hz_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::string error_;
};

/// Writes 8-bit mono samples at `rate_hz`. `samples` are signed bytes (two's complement, as the
/// sound table holds them); the file stores them unsigned, each byte plus 128.
bool WriteWav8(const std::string& path, const std::uint8_t* samples, std::size_t count, int rate_hz,
               std::string* error);

}  // namespace tolp::tool
