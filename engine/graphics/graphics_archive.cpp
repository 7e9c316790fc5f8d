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
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/graphics/latch_sweep.h"
#include "engine/graphics/palette.h"
#include "engine/kernel/byte_order.h"
#include "engine/kernel/yield.h"

namespace tolp::graphics {
namespace {

constexpr std::size_t kArchiveHeaderBytes = 40;
constexpr std::size_t kPaletteRecordBytes = 65;
constexpr std::uint32_t kRecordsPerYield = 64;
constexpr std::uint32_t kCanvasGroups = kGroupsPerRow * kPageHeight;  // 38400
constexpr std::uint8_t kMagName[5] = {'.', 'm', 'a', 'g', 0};

/// A latch byte spread over the 8 pixels of a group: byte j (pixel j from the left) holds bit
/// 7 - j. Shifting the result by a plane number (0 to 3) stays inside each byte.
constexpr std::array<std::array<std::uint8_t, 8>, 256> MakeSpreadTable() {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned j = 0; j < 8; ++j) table[b][j] = static_cast<std::uint8_t>((b >> (7 - j)) & 1u);
  return table;
}
constexpr std::array<std::array<std::uint8_t, 8>, 256> kSpread = MakeSpreadTable();

/// The 8 pixels of a group from the four latches, as a word whose memory image is the pixels
/// from left to right.
inline std::uint64_t GroupPattern(const std::array<std::int32_t, 4>& latch) {
  std::uint64_t planes[4];
  for (int i = 0; i < 4; ++i) std::memcpy(&planes[i], kSpread[latch[i] & 0xFF].data(), 8);
  return planes[0] | (planes[1] << 1) | (planes[2] << 2) | (planes[3] << 3);
}

/// The canvas with whole resets: filled with 255 before each image, painted, cut out into the
/// pixels, and cleared to 0 after it.
class FullCanvas {
 public:
  explicit FullCanvas(std::uint8_t* canvas) : canvas_(canvas) {}
  void Begin(std::uint32_t first_group, std::uint32_t groups, std::uint32_t rows,
             std::uint8_t* out) {
    first_group_ = first_group;
    groups_ = groups;
    rows_ = rows;
    out_ = out;
    std::memset(canvas_, kTransparent, kPlaneBytes);
  }
  void Write(std::uint32_t group, std::uint64_t pattern) {
    if (group >= kCanvasGroups) return;  // below row 479: dropped
    std::memcpy(canvas_ + static_cast<std::size_t>(group) * 8, &pattern, 8);
  }
  void Run(std::uint32_t p, unsigned n, std::uint32_t step, std::uint64_t pattern) {
    for (; n > 0; --n, p += step) Write(p, pattern);
  }
  void End() {
    std::uint8_t* out = out_;
    for (std::uint32_t r = 0; r < rows_; ++r) {
      const std::size_t at = (static_cast<std::size_t>(first_group_) + r * kGroupsPerRow) * 8;
      std::memcpy(out, canvas_ + at, static_cast<std::size_t>(groups_) * 8);
      out += static_cast<std::size_t>(groups_) * 8;
    }
    std::memset(canvas_, 0, kPlaneBytes);
  }

 private:
  std::uint8_t* canvas_;
  std::uint32_t first_group_ = 0, groups_ = 0, rows_ = 0;
  std::uint8_t* out_ = nullptr;
};

/// Painting straight into one image's pixels. Only the groups inside an image's rectangle ever
/// reach its pixels, and the canvas is all 0 after every image, so the painting goes straight
/// into the pixels (filled with 255 first) and writes outside the rectangle are dropped. Pixels
/// come out exactly as with FullCanvas, at a cost in proportion to the image.
class TouchedCanvas {
 public:
  void Begin(std::uint32_t first_group, std::uint32_t groups, std::uint32_t rows,
             std::uint8_t* out) {
    first_row_ = first_group / kGroupsPerRow;
    first_column_ = first_group % kGroupsPerRow;
    groups_ = groups;
    rows_ = rows;
    out_ = out;
    std::memset(out, kTransparent, static_cast<std::size_t>(groups) * rows * 8);
  }
  void Write(std::uint32_t group, std::uint64_t pattern) {
    const std::uint32_t row = group / kGroupsPerRow - first_row_;
    const std::uint32_t column = group % kGroupsPerRow - first_column_;
    // Unsigned: a group left of or above the rectangle wraps to a large value.
    if (row >= rows_ || column >= groups_) return;
    std::memcpy(out_ + (static_cast<std::size_t>(row) * groups_ + column) * 8, &pattern, 8);
  }
  /// n writes down a column of groups from p, `step` apart.
  void Run(std::uint32_t p, unsigned n, std::uint32_t step, std::uint64_t pattern) {
    if (n == 0) return;
    if (p > UINT32_MAX - n * step) {  // the position wraps at 32 bits on the way
      for (; n > 0; --n, p += step) Write(p, pattern);
      return;
    }
    const std::uint32_t column = p % kGroupsPerRow - first_column_;
    if (column >= groups_) return;  // every write of the run is in this column
    const std::int64_t rows_per_step = step / kGroupsPerRow;
    std::int64_t row = static_cast<std::int64_t>(p / kGroupsPerRow) - first_row_;
    for (; n > 0; --n, row += rows_per_step) {
      if (row >= rows_) return;
      if (row >= 0) {
        std::memcpy(out_ + (static_cast<std::size_t>(row) * groups_ + column) * 8, &pattern, 8);
      }
    }
  }
  void End() {}

 private:
  std::uint32_t first_row_ = 0, first_column_ = 0, groups_ = 0, rows_ = 0;
  std::uint8_t* out_ = nullptr;
};

/// No painting at all: the decoder only follows the codes, for the latches they leave.
class NoCanvas {
 public:
  void Write(std::uint32_t, std::uint64_t) {}
  void Run(std::uint32_t, unsigned, std::uint32_t, std::uint64_t) {}
};

/// Decodes one image's codes from `pos` up to the end code, or up to `end` (the end of the
/// chunk) when the data runs out first. The latches are the decoder's and carry over. With a
/// `stop`, asks it once every kDecodeStopCheckBytes of codes and returns false (the image
/// unfinished) when it says so.
template <class Canvas>
bool DecodeCodes(DecoderState& state, const std::uint8_t* data, std::size_t pos, std::size_t end,
                 Canvas& canvas, const DecodeStop* stop = nullptr) {
  auto& latch = state.plane_latch;
  // Position arithmetic wraps at 32 bits; only the skip limits it to 15 bits.
  std::uint32_t p = static_cast<std::uint32_t>(state.decode_pos);
  std::uint32_t step = (state.decode_interlace & 1) ? 160u : 80u;
  std::uint64_t pattern = GroupPattern(latch);

  // Loads latch i from the stream for each bit i of mask; false when the data runs out (the
  // latches loaded before that keep their bytes).
  auto load = [&](unsigned mask) {
    for (unsigned i = 0; i < 4; ++i) {
      if (!(mask & (1u << i))) continue;
      if (pos >= end) {
        pattern = GroupPattern(latch);
        return false;
      }
      latch[i] = data[pos++];
    }
    pattern = GroupPattern(latch);
    return true;
  };

  std::size_t check_at = pos + kDecodeStopCheckBytes;
  while (pos < end) {
    if (stop && pos >= check_at) {
      if (stop->requested(stop->context)) return false;
      check_at = pos + kDecodeStopCheckBytes;
    }
    const std::uint8_t c = data[pos++];
    const unsigned low = c & 15u;
    const unsigned mask = c >> 4;
    if ((low & 1u) == 0) {  // skip
      if (pos >= end) break;
      p = (p + static_cast<std::uint32_t>(c) * 128u + data[pos++]) & 0x7FFFu;
    } else if ((low & 3u) == 1) {  // run with the current latches
      const unsigned n = c >> 2;
      canvas.Run(p, n, step, pattern);
      p += n * step;
    } else if (low == 3) {
      if (!load(mask == 0 ? 1u : mask)) break;
      canvas.Write(p, pattern);
      p += step;
    } else if (low == 7 || low == 11) {
      unsigned n = 2;
      if (low == 7) {
        if (pos >= end) break;
        n = data[pos++] + 2u;
      }
      if (mask == 0) {  // latch 0 takes the next byte and nothing is written
        if (!load(1u)) break;
        continue;
      }
      bool complete = true;
      for (; n > 0 && (complete = load(mask)); --n, p += step) canvas.Write(p, pattern);
      if (!complete) break;
    } else if (c == 0x0F) {
      break;  // end of the image
    } else if (c == 0x1F) {
      step = step == 80u ? 160u : 80u;
    } else if (c == 0x2F) {  // double groups: two neighbours of one row, then down
      if (pos >= end) break;
      for (unsigned n = data[pos++] / (step == 80u ? 4u : 5u); n > 0; --n, p += step) {
        canvas.Write(p, pattern);
        canvas.Write(p + 1u, pattern);
      }
    }
    // 0x3F to 0xFF: nothing happens, no byte is read.
  }
  state.decode_pos = static_cast<std::int32_t>(p);
  state.decode_interlace = step == 80u ? 0 : 1;
  return true;
}

template <class Canvas>
Canvas MakeCanvas(std::uint8_t* plane) {
  if constexpr (std::is_same_v<Canvas, FullCanvas>) {
    return FullCanvas(plane);
  } else {
    return Canvas{};
  }
}

/// An image whose pixels wait for its first draw: its entry, and where its codes begin (none
/// when f4 is 0).
struct PendingImage {
  std::uint32_t index;
  std::size_t codes;
  bool has_codes;
};

/// Walks the records of a chunk into the tables. With FullCanvas every image is decoded as it
/// comes; with NoCanvas the images are only listed in `pending`, for LoadOnDemand.
template <class Canvas>
int WalkArchive(GraphicsState& graphics, const std::uint8_t* chunk, std::size_t length,
                kernel::LoadDiagnostic* diagnostic, std::uint64_t chunk_offset,
                std::vector<PendingImage>* pending) {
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
  Canvas canvas = MakeCanvas<Canvas>(graphics.pages.work_plane[0].get());
  graphics.pages.pages_equal = false;  // page 0's work plane is the decoding canvas
  bool canvas_cleared = false;
  std::size_t pos = kArchiveHeaderBytes;
  for (std::uint32_t steps = 0;; ++steps) {
    // Other threads get the processor during a long load; a yield per record would cost more
    // than decoding a small image, so it comes once every kRecordsPerYield records.
    if (steps % kRecordsPerYield == 0) kernel::YieldProcessor();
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
      if (data_start > length)
        return fail(pos, "image record header runs past the end of the chunk");
      if (std::is_same_v<Canvas, FullCanvas> && !graphics.pages.work_plane[0]) {
        return fail(pos, "no decoding canvas");
      }
      const std::uint8_t* fields = chunk + pos + 1 + name_bytes;
      const std::uint32_t f0 = kernel::ReadU16(fields), f1 = kernel::ReadU16(fields + 2);
      const std::uint32_t f2 = kernel::ReadU16(fields + 4), f3 = kernel::ReadU16(fields + 6);
      const std::uint32_t f4 = kernel::ReadU16(fields + 8);

      // The rectangle, cut to the canvas (an image that lies wholly outside it is empty).
      const std::uint32_t first_column = std::min(f0, f2);
      const std::uint32_t last_column =
          std::min<std::uint32_t>(std::max(f0, f2), kGroupsPerRow - 1);
      const std::uint32_t first_row = std::min(f1, f3);
      const std::uint32_t last_row = std::min<std::uint32_t>(std::max(f1, f3), kPageHeight - 1);
      const std::uint32_t groups = last_column >= first_column ? last_column - first_column + 1 : 0;
      const std::uint32_t rows = last_row >= first_row ? last_row - first_row + 1 : 0;
      const std::uint32_t width = groups == 0 || rows == 0 ? 0 : groups * 8;
      const std::uint32_t height = width == 0 ? 0 : rows;

      if (!table.images.Reserve(table.image_count)) {
        return fail(pos, "no memory for the image table");
      }
      ImageEntry& entry = table.images[table.image_count];
      entry.kind = type;
      entry.left = static_cast<std::int32_t>(first_column * 8);
      entry.top = static_cast<std::int32_t>(first_row);
      entry.right = entry.left + static_cast<std::int32_t>(width) - 1;
      entry.bottom = entry.top + static_cast<std::int32_t>(height) - 1;
      entry.size = width * height;
      entry.record_offset = chunk_offset + pos;
      entry.declared_bytes = f4;
      entry.available_bytes = length - data_start;
      entry.pixels.reset();
      entry.on_demand = true;
      entry.codes = f4 != 0 ? chunk + data_start : nullptr;
      entry.code_bytes = f4 != 0 ? length - data_start : 0;
      for (int i = 0; i < 4; ++i) {
        entry.start_latch[i] = static_cast<std::uint8_t>(graphics.decoder.plane_latch[i]);
      }

      graphics.pages.draw_page = 0;
      graphics.decoder.decode_pos = 0;
      graphics.decoder.decode_interlace = 0;
      if constexpr (std::is_same_v<Canvas, FullCanvas>) {
        entry.pixels.reset(new (std::nothrow) std::uint8_t[entry.size == 0 ? 1 : entry.size]);
        if (!entry.pixels) return fail(pos, "no memory for the image's pixels");
        entry.DropCodes();
        canvas.Begin(first_row * kGroupsPerRow + first_column, entry.size == 0 ? 0 : groups,
                     entry.size == 0 ? 0 : rows, entry.pixels.get());
        if (f4 != 0) DecodeCodes(graphics.decoder, chunk, data_start, length, canvas);
        canvas.End();
      } else {
        // The pixels wait until the image is drawn; its codes are followed for the latches
        // after the walk, with those of every other image. The canvas is all 0 after any image
        // (a load that only describes the file has none).
        if (!canvas_cleared && graphics.pages.work_plane[0]) {
          std::memset(graphics.pages.work_plane[0].get(), 0, kPlaneBytes);
          canvas_cleared = true;
        }
        pending->push_back({table.image_count, data_start, f4 != 0});
        (void)canvas;
      }
      ++table.image_count;
      // An image whose data runs past the end of the chunk ends the archive.
      pos = std::min<std::size_t>(data_start + f4, length);
      continue;
    }

    // Junk type byte: resynchronise on the next ".mag" name, at the nearest byte of value 5 or
    // less before it. Landing on 5 again, or at or before this type byte, would read records
    // twice or loop, so those fail.
    std::size_t name = pos + 1;
    while (name + sizeof kMagName <= length &&
           std::memcmp(chunk + name, kMagName, sizeof kMagName) != 0) {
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

/// The load that leaves the pixels to the first draws: the records are walked, then the codes of
/// all the images are followed in one pass for the latches each image starts with, and the
/// decoder is left as the last image leaves it.
int LoadOnDemand(GraphicsState& graphics, const std::uint8_t* chunk, std::size_t length,
                 kernel::LoadDiagnostic* diagnostic, std::uint64_t chunk_offset) {
  std::vector<PendingImage> pending;
  const int ok = WalkArchive<NoCanvas>(graphics, chunk, length, diagnostic, chunk_offset, &pending);
  if (!graphics.images.keep_codes) {
    for (const PendingImage& p : pending) graphics.images.images[p.index].DropCodes();
    return ok;
  }
  std::vector<std::size_t> starts;
  for (const PendingImage& p : pending) {
    if (p.has_codes) starts.push_back(p.codes);
  }
  const std::vector<LatchLoads> loads =
      FollowLatchLoads(chunk, length, starts, &graphics.decoder.codes_followed);
  DecoderState& decoder = graphics.decoder;
  std::size_t next = 0;
  for (const PendingImage& p : pending) {
    ImageEntry& entry = graphics.images.images[p.index];
    for (int i = 0; i < 4; ++i)
      entry.start_latch[i] = static_cast<std::uint8_t>(decoder.plane_latch[i]);
    if (!p.has_codes) continue;
    const LatchLoads& l = loads[next++];
    for (int i = 0; i < 4; ++i) {
      if (l.loaded[i]) decoder.plane_latch[i] = l.value[i];
    }
  }
  if (!pending.empty()) {
    // The position and interlace the last image's decoding ends with.
    const PendingImage& last = pending.back();
    decoder.decode_pos = 0;
    decoder.decode_interlace = 0;
    if (last.has_codes) {
      DecoderState state = decoder;
      for (int i = 0; i < 4; ++i) {
        state.plane_latch[i] = graphics.images.images[last.index].start_latch[i];
      }
      NoCanvas canvas;
      DecodeCodes(state, chunk, last.codes, length, canvas);
      decoder.decode_pos = state.decode_pos;
      decoder.decode_interlace = state.decode_interlace;
    }
  }
  return ok;
}

}  // namespace

int LoadGraphicsArchive(GraphicsState& graphics, const std::uint8_t* chunk, std::size_t length,
                        kernel::LoadDiagnostic* diagnostic, std::uint64_t chunk_offset) {
  return LoadOnDemand(graphics, chunk, length, diagnostic, chunk_offset);
}

int LoadGraphicsArchiveWith(CanvasReset reset, GraphicsState& graphics, const std::uint8_t* chunk,
                            std::size_t length, kernel::LoadDiagnostic* diagnostic,
                            std::uint64_t chunk_offset) {
  return reset == CanvasReset::kFull
             ? WalkArchive<FullCanvas>(graphics, chunk, length, diagnostic, chunk_offset, nullptr)
             : LoadOnDemand(graphics, chunk, length, diagnostic, chunk_offset);
}

bool DecodeImagePixels(const ImageEntry& entry, std::uint8_t* out, const DecodeStop* stop) {
  if (entry.size == 0) return true;
  const std::uint32_t groups = static_cast<std::uint32_t>(entry.right - entry.left + 1) / 8;
  const std::uint32_t rows = static_cast<std::uint32_t>(entry.bottom - entry.top + 1);
  if (groups == 0 || static_cast<std::uint64_t>(groups) * 8 * rows != entry.size) return false;
  TouchedCanvas canvas;
  canvas.Begin(static_cast<std::uint32_t>(entry.top) * kGroupsPerRow +
                   static_cast<std::uint32_t>(entry.left) / 8,
               groups, rows, out);
  if (entry.codes) {
    DecoderState state;
    for (int i = 0; i < 4; ++i) state.plane_latch[i] = entry.start_latch[i];
    return DecodeCodes(state, entry.codes, 0, entry.code_bytes, canvas, stop);
  }
  return true;
}

void ReleaseImages(ImageTable& table) {
  // Only the loader fills entries, each at image_count before counting it: the entries past
  // image_count hold nothing but the one a failed record left at image_count itself.
  const std::uint32_t used =
      std::min<std::uint32_t>(table.image_count + 1, static_cast<std::uint32_t>(kMaxImages));
  for (std::uint32_t i = 0; i < used; ++i) {
    ImageEntry* entry = table.images.Existing(i);
    if (!entry) continue;  // a block never written holds nothing
    ImageEntry& e = *entry;
    e.pixels.reset();
    e.DropCodes();
  }
  table.cached_bytes = 0;
}

}  // namespace tolp::graphics
