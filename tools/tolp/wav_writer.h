// WAV files through libsndfile: the extracted sounds and the rendered sound track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolp::tool {

/// Writes signed 16-bit mono samples at `rate_hz` to `path` (through a temporary name).
bool WriteWav16(const std::string& path, const std::int16_t* samples, std::size_t count,
                int rate_hz, std::string* error);

/// A 16-bit mono WAV file written as its samples come, through a temporary name: memory does
/// not grow with its length. Commit puts it in place; until then nothing is at `path`.
class WavStream {
 public:
  WavStream(std::string path, int rate_hz);
  ~WavStream();
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  bool ok() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }
  bool Write(const std::int16_t* samples, std::size_t count);
  bool Commit();

 private:
  std::unique_ptr<class AtomicFile> atomic_;
  void* file_ = nullptr;  // the SNDFILE being written
  std::string error_;
};

/// Writes 8-bit mono samples at `rate_hz`. `samples` are signed bytes (two's complement, as the
/// sound table holds them); the file stores them unsigned, each byte plus 128.
bool WriteWav8(const std::string& path, const std::uint8_t* samples, std::size_t count, int rate_hz,
               std::string* error);

}  // namespace tolp::tool
