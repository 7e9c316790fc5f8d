// WAV files through libsndfile: the extracted sounds and the rendered sound track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolp::tool {

/// Writes signed 16-bit mono samples at `rate_hz` to `path` (through a temporary name).
bool WriteWav16(const std::string& path, const std::int16_t* samples, std::size_t count,
                int rate_hz, std::string* error);

/// Writes 8-bit mono samples at `rate_hz`. `samples` are signed bytes (two's complement, as the
/// sound table holds them); the file stores them unsigned, each byte plus 128.
bool WriteWav8(const std::string& path, const std::uint8_t* samples, std::size_t count, int rate_hz,
               std::string* error);

}  // namespace tolp::tool
