// The animated GIF writer: a logical screen with the first frame's palette, then for every new
// picture a graphic control extension (its delay) and the changed rectangle, LZW coded.
#include "tools/tolp/gif_writer.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace tolp::tool {
namespace {

constexpr int kMinCodeSize = 4;  // 16 colours

void PutU16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void PutPalette(std::vector<std::uint8_t>& out, const GifWriter::Palette& p) {
  for (const auto& c : p) out.insert(out.end(), c.begin(), c.end());
}

// LZW codes of `pixels` as GIF wants them: variable-width codes, least significant bit first,
// in sub-blocks of at most 255 bytes.
void PutLzw(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& pixels) {
  out.push_back(kMinCodeSize);
  const int clear = 1 << kMinCodeSize, end = clear + 1;
  std::vector<std::uint8_t> bytes;
  std::uint32_t bit_buffer = 0;
  int bit_count = 0;
  int width = kMinCodeSize + 1;
  const auto put = [&](int code) {
    bit_buffer |= static_cast<std::uint32_t>(code) << bit_count;
    bit_count += width;
    while (bit_count >= 8) {
      bytes.push_back(static_cast<std::uint8_t>(bit_buffer & 0xFF));
      bit_buffer >>= 8;
      bit_count -= 8;
    }
  };
  std::unordered_map<std::uint32_t, int> table;  // (prefix code << 8 | byte) -> code
  int next = end + 1;
  put(clear);
  if (!pixels.empty()) {
    int prefix = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
      const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | pixels[i];
      const auto found = table.find(key);
      if (found != table.end()) {
        prefix = found->second;
        continue;
      }
      put(prefix);
      if (next < 4096) {
        table.emplace(key, next);
        if (next == (1 << width) && width < 12) ++width;
        ++next;
      } else {
        put(clear);
        table.clear();
        next = end + 1;
        width = kMinCodeSize + 1;
      }
      prefix = pixels[i];
    }
    put(prefix);
  }
  put(end);
  if (bit_count > 0) bytes.push_back(static_cast<std::uint8_t>(bit_buffer & 0xFF));
  for (std::size_t i = 0; i < bytes.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, bytes.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
               bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  out.push_back(0);
}

std::int64_t Centiseconds(std::int64_t us) { return (us + 5000) / 10000; }

}  // namespace

GifWriter::GifWriter(int width, int height, int scale)
    : width_(width), height_(height), scale_(scale) {}

void GifWriter::AddFrame(const std::uint8_t* indices, const Palette& palette, std::int64_t t_us) {
  const std::size_t n = static_cast<std::size_t>(width_) * height_;
  if (has_pending_) {
    if (palette == pending_palette_ && std::memcmp(indices, pending_.data(), n) == 0) return;
    // A picture that follows within the same hundredth replaces the one waiting.
    if (Centiseconds(t_us) > written_cs_ && Centiseconds(t_us) > Centiseconds(pending_us_)) {
      WritePending(t_us);
      pending_us_ = t_us;
    }
  } else {
    pending_us_ = t_us;
  }
  pending_.assign(indices, indices + n);
  pending_palette_ = palette;
  has_pending_ = true;
}

void GifWriter::WritePending(std::int64_t until_us) {
  const int sw = width_ * scale_, sh = height_ * scale_;
  if (!started_) {
    started_ = true;
    global_ = pending_palette_;
    const std::uint8_t header[] = {'G', 'I', 'F', '8', '9', 'a'};
    out_.insert(out_.end(), std::begin(header), std::end(header));
    PutU16(out_, sw);
    PutU16(out_, sh);
    out_.push_back(0xF3);  // a global table of 16 entries, 8 bits a component
    out_.push_back(0);
    out_.push_back(0);
    PutPalette(out_, global_);
    // Played in a loop, as viewers of animations expect.
    const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                                 'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    out_.insert(out_.end(), std::begin(loop), std::end(loop));
  }
  const int delay = static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(65535, Centiseconds(until_us) - written_cs_)));
  written_cs_ = Centiseconds(until_us);

  // The rectangle that changed since the picture shown (all of it for the first frame or a
  // palette of its own).
  int x0 = 0, y0 = 0, x1 = width_ - 1, y1 = height_ - 1;
  const bool own_palette = pending_palette_ != global_;
  if (!written_.empty() && pending_palette_ == written_palette_) {
    x0 = width_;
    y0 = height_;
    x1 = -1;
    y1 = -1;
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* a = pending_.data() + static_cast<std::size_t>(y) * width_;
      const std::uint8_t* b = written_.data() + static_cast<std::size_t>(y) * width_;
      if (std::memcmp(a, b, static_cast<std::size_t>(width_)) == 0) continue;
      y0 = std::min(y0, y);
      y1 = y;
      for (int x = 0; x < width_; ++x) {
        if (a[x] != b[x]) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x);
        }
      }
    }
    if (x1 < 0) {  // the same picture: one pixel shown again carries the delay
      x0 = x1 = 0;
      y0 = y1 = 0;
    }
  }
  const int w = (x1 - x0 + 1) * scale_, h = (y1 - y0 + 1) * scale_;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = pending_.data() + static_cast<std::size_t>(y0 + y / scale_) * width_;
    for (int x = 0; x < w; ++x)
      pixels[static_cast<std::size_t>(y) * w + x] = row[x0 + x / scale_] & 15;
  }
  WriteImage(x0 * scale_, y0 * scale_, w, h, pixels, own_palette ? &pending_palette_ : nullptr,
             delay);
  written_ = pending_;
  written_palette_ = pending_palette_;
}

void GifWriter::WriteImage(int x, int y, int w, int h, const std::vector<std::uint8_t>& pixels,
                           const Palette* local, int delay_cs) {
  // Graphic control: left in place (each frame paints over the one before), its delay.
  const std::uint8_t control[] = {0x21, 0xF9, 0x04, 0x04};
  out_.insert(out_.end(), std::begin(control), std::end(control));
  PutU16(out_, delay_cs);
  out_.push_back(0);
  out_.push_back(0);
  out_.push_back(0x2C);
  PutU16(out_, x);
  PutU16(out_, y);
  PutU16(out_, w);
  PutU16(out_, h);
  out_.push_back(local ? 0x83 : 0x00);
  if (local) PutPalette(out_, *local);
  PutLzw(out_, pixels);
}

std::vector<std::uint8_t> GifWriter::TakeBytes() {
  std::vector<std::uint8_t> bytes;
  bytes.swap(out_);
  return bytes;
}

std::vector<std::uint8_t> GifWriter::Finish(std::int64_t end_us) {
  if (has_pending_) WritePending(std::max(end_us, pending_us_ + 10000));
  out_.push_back(0x3B);
  return std::move(out_);
}

}  // namespace tolp::tool
