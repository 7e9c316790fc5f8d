// WAV writing: a RIFF header, a "fmt " chunk for mono PCM and a "data" chunk, sizes filled in at
// the end.
#include "tools/tolp/wav_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/tolp/atomic_file.h"

namespace tolp::tool {
namespace {

// Writes mono PCM sound to a WAV file as a stream: the constructor puts down a header with a data
// size of zero, samples are appended behind it, and Commit goes back to write the header with the
// real sizes. A null file_ means that the stream has failed or is finished, and every later write
// or commit then returns false. The two functions at the end run the whole sequence for a buffer
// already in memory.
constexpr std::size_t kHeaderBytes = 44;
// The largest data chunk a RIFF file's 32-bit sizes can describe.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - 1;

void PutU16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* at, std::uint32_t v) {
  PutU16(at, v & 0xFFFF);
  PutU16(at + 2, v >> 16);
}

// The RIFF size counts everything after its own first 8 bytes, hence 36 of the 44 header bytes,
// plus the data and its pad byte. The data size leaves the pad out: 3 data bytes give 40 and 3.
std::array<std::uint8_t, kHeaderBytes> Header(int rate_hz, int bits, std::uint32_t data_bytes) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  const std::uint32_t block = static_cast<std::uint32_t>(bits / 8);
  const std::uint32_t pad = data_bytes & 1;
  std::memcpy(h.data(), "RIFF", 4);
  PutU32(h.data() + 4, 36 + data_bytes + pad);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  PutU32(h.data() + 16, 16);  // the "fmt " chunk's length
  PutU16(h.data() + 20, 1);   // PCM
  PutU16(h.data() + 22, 1);   // mono
  PutU32(h.data() + 24, static_cast<std::uint32_t>(rate_hz));
  PutU32(h.data() + 28, static_cast<std::uint32_t>(rate_hz) * block);
  PutU16(h.data() + 32, block);
  PutU16(h.data() + 34, static_cast<std::uint32_t>(bits));
  std::memcpy(h.data() + 36, "data", 4);
  PutU32(h.data() + 40, data_bytes);
  return h;
}

}  // namespace

WavStream::WavStream(std::string path, int rate_hz, int bits)
    : atomic_(std::make_unique<AtomicFile>(std::move(path))), bits_(bits), rate_hz_(rate_hz) {
  file_ = atomic_->OpenStream("wb");
  if (!file_) {
    error_ = atomic_->ok() ? std::strerror(errno) : atomic_->error();
    return;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 18);  // few, large writes
  // The header with its sizes for now, so that the samples follow it; Commit rewrites it.
  const auto header = Header(rate_hz, bits_, 0);
  errno = 0;
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) Fail();
}

WavStream::~WavStream() {
  if (file_) std::fclose(file_);
}

// Needs an open file_. The message is taken before fclose, which may change errno; callers clear
// errno before their I/O so that no stale error is reported.
bool WavStream::Fail() {
  error_ = errno != 0 ? std::strerror(errno) : "cannot write";
  std::fclose(file_);
  file_ = nullptr;
  return false;
}

bool WavStream::Write(const std::int16_t* samples, std::size_t count) {
  if (!file_) return false;
  if constexpr (std::endian::native == std::endian::little) {
    // The file's own byte order: the samples go as they are.
    return WriteBytes(reinterpret_cast<const std::uint8_t*>(samples), 2 * count);
  }
  // On other byte orders, up to 4096 samples at a time are split low byte first: -2 (0xFFFE)
  // becomes FE FF.
  std::uint8_t block[8192];
  while (count > 0) {
    const std::size_t n = std::min(count, sizeof block / 2);
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::uint16_t>(samples[i]);
      block[2 * i] = static_cast<std::uint8_t>(v);
      block[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    if (!WriteBytes(block, 2 * n)) return false;
    samples += n;
    count -= n;
  }
  return true;
}

bool WavStream::WriteBytes(const std::uint8_t* bytes, std::size_t count) {
  if (!file_) return false;
  // Checked before writing, so the sizes in the header cannot overflow 32 bits.
  if (data_bytes_ + count > kMaxDataBytes) {
    error_ = "too long for a WAV file";
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  errno = 0;
  if (std::fwrite(bytes, 1, count, file_) != count) return Fail();
  data_bytes_ += count;
  return true;
}

bool WavStream::Commit() {
  if (!file_) return false;
  errno = 0;
  const auto header = Header(rate_hz_, bits_, static_cast<std::uint32_t>(data_bytes_));
  // The pad byte has to go out before the seek, while the position is still at the end of the
  // data. It evens out an odd length and is not added to data_bytes_.
  const bool written = ((data_bytes_ & 1) == 0 || std::fputc(0, file_) != EOF) &&
                       std::fseek(file_, 0, SEEK_SET) == 0 &&
                       std::fwrite(header.data(), 1, header.size(), file_) == header.size() &&
                       std::fflush(file_) == 0;
  if (!written) return Fail();
  const int closed = std::fclose(file_);
  // Cleared even when fclose fails, since the stream is gone either way and the destructor must
  // not close it again.
  file_ = nullptr;
  if (closed != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  return atomic_->Commit(&error_);
}

bool WriteWav16(const std::string& path, const std::int16_t* samples, std::size_t count,
                int rate_hz, std::string* error) {
  WavStream wav(path, rate_hz, 16);
  // If opening failed, Write returns false at once and the constructor's message is passed on.
  const bool ok = wav.Write(samples, count) && wav.Commit();
  if (!ok && error) *error = wav.error();
  return ok;
}

bool WriteWav8(const std::string& path, const std::uint8_t* samples, std::size_t count, int rate_hz,
               std::string* error) {
  std::vector<std::uint8_t> unsigned_bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Flipping the top bit maps -128 to 0, 0 to 128 and 127 to 255.
    unsigned_bytes[i] = static_cast<std::uint8_t>(samples[i] ^ 0x80);  // signed + 128
  }
  WavStream wav(path, rate_hz, 8);
  const bool ok = wav.WriteBytes(unsigned_bytes.data(), count) && wav.Commit();
  if (!ok && error) *error = wav.error();
  return ok;
}

}  // namespace tolp::tool
