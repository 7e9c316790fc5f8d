// The graphics archive loader and the plane-code decoder.
//
// Archive: "AK5", 37 bytes not read, then records up to the end of the chunk, each opened by a
// type byte: 0 palette (16 bytes not read, then 16 x red, green, blue levels), 1 and 3 image with
// a 16-byte name, 2 and 4 image with a 32-byte name (then f0 to f4, u16 little-endian, and f4
// bytes of codes). Any other type byte is junk: the loader looks ahead for the next ".mag" name
// and steps back to its record's type byte.
#include "engine/graphics/graphics_archive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/kernel/clock.h"

namespace tolp::graphics {
namespace {

constexpr std::size_t kArchiveHeaderBytes = 40;
constexpr std::size_t kPaletteRecordBytes = 65;
constexpr std::uint32_t kCanvasGroups = kGroupsPerRow * kPageHeight;  // 38400
constexpr std::uint8_t kMagName[5] = {'.', 'm', 'a', 'g', 0};

/// A latch byte spread over the 8 pixels of a group: byte j (pixel j from the left) holds bit
/// 7 - j. Shifting the result by the plane number stays inside each byte.
constexpr std::array<std::uint64_t, 256> MakeSpreadTable() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint64_t v = 0;
    // Little-endian byte order of the stored word is fixed up in Spread().
    for (unsigned j = 0; j < 8; ++j) v |= static_cast<std::uint64_t>((b >> (7 - j)) & 1u) << (8 * j);
    table[b] = v;
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kSpread = MakeSpreadTable();

/// The 8 pixels of a group from the four latches, as bytes in memory order.
std::array<std::uint8_t, 8> GroupPattern(const std::array<std::int32_t, 4>& latch) {
  const std::uint64_t v = kSpread[latch[0] & 0xFF] | (kSpread[latch[1] & 0xFF] << 1) |
                          (kSpread[latch[2] & 0xFF] << 2) | (kSpread[latch[3] & 0xFF] << 3);
  std::array<std::uint8_t, 8> pixels{};
  for (unsigned j = 0; j < 8; ++j) pixels[j] = static_cast<std::uint8_t>(v >> (8 * j));
  return pixels;
}

/// The canvas reset by whole fills: all 255 before each image, all 0 after it.
class FullCanvas {
 public:
  explicit FullCanvas(std::uint8_t* canvas) : canvas_(canvas) {}
  void Begin() { std::memset(canvas_, kTransparent, kPlaneBytes); }
  void Write(std::uint32_t group, const std::array<std::uint8_t, 8>& pattern) {
    if (group >= kCanvasGroups) return;  // below row 479: dropped
    std::memcpy(canvas_ + static_cast<std::size_t>(group) * 8, pattern.data(), 8);
  }
  void CutOut(std::uint32_t first_group, std::uint32_t groups, std::uint32_t rows,
              std::uint8_t* out) const {
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::size_t at = (static_cast<std::size_t>(first_group) + r * kGroupsPerRow) * 8;
      std::memcpy(out, canvas_ + at, groups * 8);
      out += groups * 8;
    }
  }
  void End() { std::memset(canvas_, 0, kPlaneBytes); }

 private:
  std::uint8_t* canvas_;
};

/// The canvas reset in proportion to what each image touches. Between images the canvas is all
/// 0 (it is cleared once before the first image of the chunk); a group stamped with the current
/// image's generation was painted by it, any other group reads as 255. After the image only the
/// painted groups go back to 0. The pixels and the canvas come out as with FullCanvas.
class TouchedCanvas {
 public:
  explicit TouchedCanvas(std::uint8_t* canvas) : canvas_(canvas) {}
  void Begin() {
    if (stamps_.empty()) {
      std::memset(canvas_, 0, kPlaneBytes);
      stamps_.assign(kCanvasGroups, 0);
    }
    if (++generation_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0u);
      generation_ = 1;
    }
    touched_.clear();
  }
  void Write(std::uint32_t group, const std::array<std::uint8_t, 8>& pattern) {
    if (group >= kCanvasGroups) return;  // below row 479: dropped
    if (stamps_[group] != generation_) {
      stamps_[group] = generation_;
      touched_.push_back(group);
    }
    std::memcpy(canvas_ + static_cast<std::size_t>(group) * 8, pattern.data(), 8);
  }
  void CutOut(std::uint32_t first_group, std::uint32_t groups, std::uint32_t rows,
              std::uint8_t* out) const {
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t row_group = first_group + r * kGroupsPerRow;
      for (std::uint32_t g = 0; g < groups; ++g, out += 8) {
        const std::uint32_t group = row_group + g;
        if (stamps_[group] == generation_) {
          std::memcpy(out, canvas_ + static_cast<std::size_t>(group) * 8, 8);
        } else {
          std::memset(out, kTransparent, 8);
        }
      }
    }
  }
  void End() {
    for (std::uint32_t group : touched_) std::memset(canvas_ + static_cast<std::size_t>(group) * 8, 0, 8);
  }

 private:
  std::uint8_t* canvas_;
  std::vector<std::uint32_t> stamps_;
  std::vector<std::uint32_t> touched_;
  std::uint32_t generation_ = 0;
};

/// Decodes one image's codes from `pos` up to the end code, or up to `end` (the end of the
/// chunk) when the data runs out first. The latches are the decoder's and carry over.
template <class Canvas>
void DecodeCodes(DecoderState& state, const std::uint8_t* data, std::size_t pos,
                 std::size_t end, Canvas& canvas) {
  auto& latch = state.plane_latch;
  // Position arithmetic wraps at 32 bits; only the skip limits it to 15 bits.
  std::uint32_t p = static_cast<std::uint32_t>(state.decode_pos);
  std::uint32_t interlace = static_cast<std::uint32_t>(state.decode_interlace) & 1u;
  std::array<std::uint8_t, 8> pattern = GroupPattern(latch);
  auto next = [&](std::uint8_t& b) {
    if (pos >= end) return false;
    b = data[pos++];
    return true;
  };
  auto write = [&] {
    canvas.Write(p, pattern);
    p += interlace ? 160u : 80u;
  };
  // Loads latch i from the stream for each bit i of mask; false when the data runs out.
  auto load = [&](unsigned mask) {
    bool complete = true;
    for (unsigned i = 0; i < 4 && complete; ++i) {
      if (!(mask & (1u << i))) continue;
      std::uint8_t b = 0;
      if (next(b)) latch[i] = b;
      else complete = false;
    }
    pattern = GroupPattern(latch);
    return complete;
  };
  auto load_latch0 = [&] {
    std::uint8_t b = 0;
    if (!next(b)) return false;
    latch[0] = b;
    pattern = GroupPattern(latch);
    return true;
  };

  std::uint8_t c = 0;
  while (next(c)) {
    const unsigned low = c & 15u;
    const unsigned mask = c >> 4;
    if ((low & 1u) == 0) {  // skip
      std::uint8_t b = 0;
      if (!next(b)) break;
      p = (p + static_cast<std::uint32_t>(c) * 128u + b) & 0x7FFFu;
    } else if ((low & 3u) == 1) {  // run with the current latches
      for (unsigned n = c >> 2; n > 0; --n) write();
    } else if (low == 3) {
      if (!(mask == 0 ? load_latch0() : load(mask))) break;
      write();
    } else if (low == 7) {
      std::uint8_t b = 0;
      if (!next(b)) break;
      if (mask == 0) {
        if (!load_latch0()) break;
        continue;
      }
      bool complete = true;
      for (unsigned n = b + 2u; n > 0 && complete; --n) {
        complete = load(mask);
        if (complete) write();
      }
      if (!complete) break;
    } else if (low == 11) {
      if (mask == 0) {
        if (!load_latch0()) break;
        continue;
      }
      if (!load(mask)) break;
      write();
      if (!load(mask)) break;
      write();
    } else if (c == 0x0F) {
      break;  // end of the image
    } else if (c == 0x1F) {
      interlace ^= 1u;
    } else if (c == 0x2F) {  // double groups: two neighbours of one row, then down
      std::uint8_t b = 0;
      if (!next(b)) break;
      for (unsigned n = b / (4u + interlace); n > 0; --n) {
        canvas.Write(p, pattern);
        canvas.Write(p + 1u, pattern);
        p += interlace ? 160u : 80u;
      }
    }
    // 0x3F to 0xFF: nothing happens, no byte is read.
  }
  state.decode_pos = static_cast<std::int32_t>(p);
  state.decode_interlace = static_cast<std::int32_t>(interlace);
}

std::uint32_t ReadU16(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8);
}

template <class Canvas>
int LoadArchive(GraphicsState& graphics, const std::uint8_t* chunk, std::size_t length,
                kernel::LoadDiagnostic* diagnostic, std::uint64_t chunk_offset) {
  auto fail = [&](std::size_t at, const std::string& why) {
    kernel::ReportLoadFailure(diagnostic, chunk_offset + at, "graphics archive: " + why);
    return 0;
  };
  if (!chunk || length <= 3 || std::memcmp(chunk, "AK5", 3) != 0) {
    return fail(0, "expected \"AK5\"");
  }
  if (length < kArchiveHeaderBytes) return fail(0, "shorter than its 40-byte header");

  ImageTable& table = graphics.images;
  PaletteState& palettes = graphics.palettes;
  Canvas canvas(graphics.pages.work_plane[0].get());
  std::size_t pos = kArchiveHeaderBytes;
  for (;;) {
    kernel::GetClock().Sleep(0);  // other threads run during a long load
    if (pos >= length) return 1;
    const std::uint8_t type = chunk[pos];

    if (type == 0) {  // palette record
      if (palettes.palette_count >= kMaxPalettes) return fail(pos, "more than 256 palette records");
      Palette& stored = palettes.palettes[palettes.palette_count];
      for (int j = 0; j < kPaletteSize; ++j) {
        const std::size_t at = pos + 17 + 3 * static_cast<std::size_t>(j);
        if (at + 3 > length) return fail(pos, "palette record runs past the end of the chunk");
        // Levels above 15 are not limited: the display takes the lowest byte.
        stored[j].red = LevelToComponent(chunk[at]);
        stored[j].green = LevelToComponent(chunk[at + 1]);
        stored[j].blue = LevelToComponent(chunk[at + 2]);
      }
      ++palettes.palette_count;
      pos += kPaletteRecordBytes;
      continue;
    }

    if (type <= 4) {  // image record
      if (table.image_count >= kMaxImages) return fail(pos, "more than 4096 image records");
      const std::size_t name_bytes = (type == 1 || type == 3) ? 16 : 32;
      const std::size_t data_start = pos + 1 + name_bytes + 10;
      if (data_start > length) return fail(pos, "image record header runs past the end of the chunk");
      if (!graphics.pages.work_plane[0]) return fail(pos, "no decoding canvas");
      const std::uint8_t* fields = chunk + pos + 1 + name_bytes;
      const std::uint32_t f0 = ReadU16(fields), f1 = ReadU16(fields + 2);
      const std::uint32_t f2 = ReadU16(fields + 4), f3 = ReadU16(fields + 6);
      const std::uint32_t f4 = ReadU16(fields + 8);

      // The rectangle, cut to the canvas (an image that lies wholly outside it is empty).
      const std::uint32_t first_column = std::min(f0, f2);
      const std::uint32_t last_column = std::min<std::uint32_t>(std::max(f0, f2), kGroupsPerRow - 1);
      const std::uint32_t first_row = std::min(f1, f3);
      const std::uint32_t last_row = std::min<std::uint32_t>(std::max(f1, f3), kPageHeight - 1);
      const std::uint32_t groups = last_column >= first_column ? last_column - first_column + 1 : 0;
      const std::uint32_t rows = last_row >= first_row ? last_row - first_row + 1 : 0;
      const std::uint32_t width = groups == 0 || rows == 0 ? 0 : groups * 8;
      const std::uint32_t height = width == 0 ? 0 : rows;

      ImageEntry& entry = table.images[table.image_count];
      entry.kind = type;
      entry.left = static_cast<std::int32_t>(first_column * 8);
      entry.top = static_cast<std::int32_t>(first_row);
      entry.right = entry.left + static_cast<std::int32_t>(width) - 1;
      entry.bottom = entry.top + static_cast<std::int32_t>(height) - 1;
      entry.size = width * height;
      entry.pixels.reset(new (std::nothrow) std::uint8_t[entry.size == 0 ? 1 : entry.size]);
      if (!entry.pixels) return fail(pos, "no memory for the image's pixels");

      graphics.pages.draw_page = 0;
      graphics.decoder.decode_pos = 0;
      graphics.decoder.decode_interlace = 0;
      canvas.Begin();
      if (f4 != 0) DecodeCodes(graphics.decoder, chunk, data_start, length, canvas);
      if (entry.size != 0) {
        canvas.CutOut(first_row * kGroupsPerRow + first_column, groups, rows, entry.pixels.get());
      }
      canvas.End();
      ++table.image_count;
      // An image whose data runs past the end of the chunk ends the archive.
      pos = std::min<std::size_t>(data_start + f4, length);
      continue;
    }

    // Junk type byte: resynchronise on the next ".mag" name, at the nearest byte of value 5 or
    // less before it. Landing on 5 again, or at or before this type byte, would read records
    // twice or loop, so those fail.
    std::size_t name = pos + 1;
    while (name + sizeof kMagName <= length && std::memcmp(chunk + name, kMagName, sizeof kMagName) != 0) {
      ++name;
    }
    if (name + sizeof kMagName > length) {
      return fail(pos, "junk record type " + std::to_string(type) +
                           " and no \".mag\" name before the end of the chunk");
    }
    std::size_t back = name;
    while (back > 0 && chunk[back - 1] > 5) --back;
    if (back == 0) return fail(pos, "resynchronisation finds no record type byte before \".mag\"");
    --back;
    if (back <= pos) {
      return fail(pos, "resynchronisation steps back to or before its own type byte");
    }
    if (chunk[back] == 5) return fail(back, "resynchronisation steps back onto a byte of value 5");
    pos = back;
  }
}

}  // namespace

int LoadGraphicsArchive(GraphicsState& graphics, const std::uint8_t* chunk, std::size_t length,
                        kernel::LoadDiagnostic* diagnostic, std::uint64_t chunk_offset) {
  return LoadArchive<TouchedCanvas>(graphics, chunk, length, diagnostic, chunk_offset);
}

int LoadGraphicsArchiveWith(CanvasReset reset, GraphicsState& graphics, const std::uint8_t* chunk,
                            std::size_t length, kernel::LoadDiagnostic* diagnostic,
                            std::uint64_t chunk_offset) {
  return reset == CanvasReset::kFull
             ? LoadArchive<FullCanvas>(graphics, chunk, length, diagnostic, chunk_offset)
             : LoadArchive<TouchedCanvas>(graphics, chunk, length, diagnostic, chunk_offset);
}

void ReleaseImages(ImageTable& table) {
  for (ImageEntry& e : table.images) e.pixels.reset();
}

}  // namespace tolp::graphics
