// The animated PNG writer: IHDR and acTL (its frame count patched at the end), then for every
// new picture a frame control chunk and the changed rectangle as IDAT (the first frame) or
// fdAT, deflated with zlib.
#include "tools/tolp/apng_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tolp::tool {
namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::int64_t Millis(std::int64_t us) { return (us + 500) / 1000; }

}  // namespace

ApngWriter::ApngWriter(std::FILE* file, int width, int height, int scale)
    : file_(file), width_(width * scale), height_(height * scale), scale_(scale) {}

bool ApngWriter::Chunk(const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> head;
  PutU32(head, static_cast<std::uint32_t>(data.size()));
  head.insert(head.end(), type, type + 4);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  // (zlib's crc32 of a null buffer gives its starting value, not the sum so far.)
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  std::vector<std::uint8_t> tail;
  PutU32(tail, static_cast<std::uint32_t>(crc));
  ok_ = ok_ && std::fwrite(head.data(), 1, head.size(), file_) == head.size() &&
        std::fwrite(data.data(), 1, data.size(), file_) == data.size() &&
        std::fwrite(tail.data(), 1, tail.size(), file_) == tail.size();
  return ok_;
}

bool ApngWriter::AddFrame(const std::uint8_t* indices, const Palette& palette, std::int64_t t_us) {
  // The picture in true colour at its output size.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width_) * height_ * 3);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* row = indices + static_cast<std::size_t>(y / scale_) * (width_ / scale_);
    std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * width_ * 3;
    for (int x = 0; x < width_; ++x) {
      const Rgb& c = palette[row[x / scale_] & 15];
      out[3 * x] = c[0];
      out[3 * x + 1] = c[1];
      out[3 * x + 2] = c[2];
    }
  }
  if (has_pending_) {
    if (rgb == pending_) return ok_;
    // A picture that follows within the same millisecond replaces the one waiting.
    if (Millis(t_us) > written_ms_ && Millis(t_us) > Millis(pending_us_)) {
      if (!WritePending(t_us)) return false;
      pending_us_ = t_us;
    }
  } else {
    pending_us_ = t_us;
  }
  pending_ = std::move(rgb);
  has_pending_ = true;
  return ok_;
}

bool ApngWriter::WritePending(std::int64_t until_us) {
  if (!started_) {
    started_ = true;
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ok_ = std::fwrite(kSignature, 1, sizeof kSignature, file_) == sizeof kSignature;
    std::vector<std::uint8_t> ihdr;
    PutU32(ihdr, static_cast<std::uint32_t>(width_));
    PutU32(ihdr, static_cast<std::uint32_t>(height_));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, true colour
    Chunk("IHDR", ihdr);
    actl_offset_ = std::ftell(file_);
    std::vector<std::uint8_t> actl;
    PutU32(actl, 0);  // the frame count, written at the end
    PutU32(actl, 0);  // played in a loop
    Chunk("acTL", actl);
  }
  // The rectangle that changed since the picture shown (all of it for the first frame).
  int x0 = 0, y0 = 0, x1 = width_ - 1, y1 = height_ - 1;
  if (!shown_.empty()) {
    x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    const std::size_t row_bytes = static_cast<std::size_t>(width_) * 3;
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* a = pending_.data() + y * row_bytes;
      const std::uint8_t* b = shown_.data() + y * row_bytes;
      if (std::memcmp(a, b, row_bytes) == 0) continue;
      y0 = std::min(y0, y);
      y1 = y;
      for (int x = 0; x < width_; ++x) {
        if (std::memcmp(a + 3 * x, b + 3 * x, 3) != 0) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x);
        }
      }
    }
    if (x1 < 0) x0 = x1 = y0 = y1 = 0;
  }
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  const std::int64_t delay = std::max<std::int64_t>(1, Millis(until_us) - written_ms_);
  written_ms_ = Millis(until_us);
  std::vector<std::uint8_t> fctl;
  PutU32(fctl, sequence_++);
  PutU32(fctl, static_cast<std::uint32_t>(w));
  PutU32(fctl, static_cast<std::uint32_t>(h));
  PutU32(fctl, static_cast<std::uint32_t>(x0));
  PutU32(fctl, static_cast<std::uint32_t>(y0));
  PutU16(fctl, static_cast<std::uint32_t>(std::min<std::int64_t>(delay, 65535)));
  PutU16(fctl, 1000);               // milliseconds
  fctl.insert(fctl.end(), {0, 0});  // left in place; drawn over what is there
  Chunk("fcTL", fctl);
  // The rectangle's rows, each with filter byte 0, deflated.
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(h) * (1 + 3 * static_cast<std::size_t>(w)));
  for (int y = y0; y <= y1; ++y) {
    raw.push_back(0);
    const std::uint8_t* row = pending_.data() + (static_cast<std::size_t>(y) * width_ + x0) * 3;
    raw.insert(raw.end(), row, row + 3 * static_cast<std::size_t>(w));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(size);
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    return ok_ = false;
  }
  packed.resize(size);
  if (frames_ == 0) {
    Chunk("IDAT", packed);
  } else {
    std::vector<std::uint8_t> fdat;
    PutU32(fdat, sequence_++);
    fdat.insert(fdat.end(), packed.begin(), packed.end());
    Chunk("fdAT", fdat);
  }
  ++frames_;
  shown_ = pending_;
  return ok_;
}

bool ApngWriter::Finish(std::int64_t end_us) {
  if (has_pending_ && !WritePending(std::max(end_us, pending_us_ + 1000))) return false;
  Chunk("IEND", {});
  if (!ok_ || !started_) return false;
  // The frame count into acTL, and its check value.
  std::vector<std::uint8_t> actl;
  PutU32(actl, frames_);
  PutU32(actl, 0);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>("acTL"), 4);
  crc = crc32(crc, actl.data(), static_cast<uInt>(actl.size()));
  std::vector<std::uint8_t> tail;
  PutU32(tail, static_cast<std::uint32_t>(crc));
  ok_ = std::fseek(file_, actl_offset_ + 8, SEEK_SET) == 0 &&
        std::fwrite(actl.data(), 1, actl.size(), file_) == actl.size() &&
        std::fwrite(tail.data(), 1, tail.size(), file_) == tail.size() && std::fflush(file_) == 0;
  return ok_;
}

}  // namespace tolp::tool
