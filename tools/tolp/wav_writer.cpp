// WAV writing with libsndfile.
#include "tools/tolp/wav_writer.h"

#include <sndfile.h>

#include <vector>

#include "tools/tolp/atomic_file.h"

namespace tolp::tool {
namespace {

bool WriteWav(const std::string& path, int format, int rate_hz, std::string* error,
              bool (*write)(SNDFILE*, const void*, std::size_t), const void* data,
              std::size_t count) {
  AtomicFile file(path);
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* sf = sf_open(file.temp_path().c_str(), SFM_WRITE, &info);
  if (!sf) {
    if (error) *error = sf_strerror(nullptr);
    return false;
  }
  const bool written = write(sf, data, count);
  if (!written && error) *error = sf_strerror(sf);
  const int closed = sf_close(sf);
  if (!written) return false;
  if (closed != 0) {
    if (error) *error = sf_error_number(closed);
    return false;
  }
  return file.Commit(error);
}

}  // namespace

WavStream::WavStream(std::string path, int rate_hz)
    : atomic_(std::make_unique<AtomicFile>(std::move(path))) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(atomic_->temp_path().c_str(), SFM_WRITE, &info);
  if (!file_) error_ = sf_strerror(nullptr);
}

WavStream::~WavStream() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

bool WavStream::Write(const std::int16_t* samples, std::size_t count) {
  if (!file_) return false;
  auto* sf = static_cast<SNDFILE*>(file_);
  if (sf_write_short(sf, samples, static_cast<sf_count_t>(count)) !=
      static_cast<sf_count_t>(count)) {
    error_ = sf_strerror(sf);
    return false;
  }
  return true;
}

bool WavStream::Commit() {
  if (!file_) return false;
  const int closed = sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  if (closed != 0) {
    error_ = sf_error_number(closed);
    return false;
  }
  return atomic_->Commit(&error_);
}

bool WriteWav16(const std::string& path, const std::int16_t* samples, std::size_t count,
                int rate_hz, std::string* error) {
  return WriteWav(
      path, SF_FORMAT_PCM_16, rate_hz, error,
      [](SNDFILE* sf, const void* data, std::size_t n) {
        return sf_write_short(sf, static_cast<const short*>(data), static_cast<sf_count_t>(n)) ==
               static_cast<sf_count_t>(n);
      },
      samples, count);
}

bool WriteWav8(const std::string& path, const std::uint8_t* samples, std::size_t count, int rate_hz,
               std::string* error) {
  std::vector<std::uint8_t> unsigned_bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned_bytes[i] = static_cast<std::uint8_t>(samples[i] ^ 0x80);  // signed + 128
  }
  return WriteWav(
      path, SF_FORMAT_PCM_U8, rate_hz, error,
      [](SNDFILE* sf, const void* data, std::size_t n) {
        // The bytes are already in the file's own form: write them unconverted.
        return sf_write_raw(sf, data, static_cast<sf_count_t>(n)) == static_cast<sf_count_t>(n);
      },
      unsigned_bytes.data(), count);
}

}  // namespace tolp::tool
