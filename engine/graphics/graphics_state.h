// The graphics records of a work area: pages, image and palette tables, decoder state, display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

namespace tolp::graphics {

inline constexpr int kPageWidth = 640;
inline constexpr int kPageHeight = 480;
inline constexpr int kPlaneBytes = kPageWidth * kPageHeight;  // 307200
inline constexpr int kShownHeight = 400;                      // rows of the display that show
inline constexpr int kGroupsPerRow = kPageWidth / 8;          // 80
inline constexpr int kMaxImages = 4096;
inline constexpr int kMaxPalettes = 256;
inline constexpr int kPaletteSize = 16;
inline constexpr std::uint8_t kTransparent = 255;  // marks a transparent 8-pixel group
inline constexpr int kCompositionRows = 408;       // rows of the composition buffer
inline constexpr int kCompositionBytes = kPageWidth * kCompositionRows;  // 261120
inline constexpr std::int32_t kRollWrapMode0 = 256000;                   // 400 rows
inline constexpr std::int32_t kRollWrapMode1 = 32768;
inline constexpr std::int32_t kRollWrapMode2 = 261120;  // 408 rows

/// Frees a plane (planes come from the C allocator zeroed, so that the pages of a plane nobody
/// draws into are never touched: see NewPlane).
struct PlaneDeleter {
  void operator()(std::uint8_t* plane) const noexcept { std::free(plane); }
};
/// One 640 x 480 plane, one colour index per byte, row 0 at the top; null when not allocated.
using Plane = std::unique_ptr<std::uint8_t[], PlaneDeleter>;
/// A new plane, all colour 0; null when memory runs out.
Plane NewPlane();

/// Colour components 0 to 255 in normal use. Plain, without initialisers, so that a work area's
/// 256 stored palettes (48 KB) are not written when it is made (see PaletteState): write
/// `PaletteEntry e{}` / `Palette p{}` for a zeroed one.
struct PaletteEntry {
  std::int32_t red;
  std::int32_t green;
  std::int32_t blue;
};

using Palette = std::array<PaletteEntry, kPaletteSize>;

/// A palette as the display takes it: blue, green, red, and a fourth byte that stays 0.
using DisplayPalette = std::array<std::array<std::uint8_t, 4>, kPaletteSize>;

/// One image at its screen position. Its pixels are decoded from its codes in the loaded file
/// when it is first needed and kept in the table's bounded cache (image_cache.h); `pixels` may
/// also be filled at once (a full decode at load, or by hand), and then stays.
struct ImageEntry {
  // No member initialisers: an entry is value-initialised (`images{}`, `ImageEntry{}`), all
  // zero, so that a table is cleared at once rather than field by field for each of its 4096
  // entries (which instrumented builds made a checked call per field).
  std::uint8_t kind;                       // record type 1 to 4, as read
  std::unique_ptr<std::uint8_t[]> pixels;  // width x height, 0-15 or 255 (transparent); or null
  std::uint32_t size;                      // width x height
  std::int32_t left;                       // leftmost pixel column
  std::int32_t top;
  std::int32_t right;  // rightmost pixel column (left + width - 1)
  std::int32_t bottom;
  /// The codes to decode the pixels from: the first code byte in the loaded file and the bytes
  /// up to the end of its chunk (decoding stops at the end code). Null when there are none.
  const std::uint8_t* codes;
  std::size_t code_bytes;
  bool on_demand;  // the pixels are decoded when needed (and may be dropped again)
  std::array<std::uint8_t, 4> start_latch;  // the decoder's latches when its decoding begins
  std::uint64_t last_use;                   // when the cache last handed out its pixels
  // Where the record lies in the file, and its image data's declared length against what its
  // chunk holds after the record's header (the tool warns of a record cut by its chunk's end).
  std::uint64_t record_offset;
  std::uint32_t declared_bytes;
  std::uint64_t available_bytes;

  /// No codes to decode from any more: the pixels, if any, are all the entry has.
  void DropCodes() {
    on_demand = false;
    codes = nullptr;
    code_bytes = 0;
  }
};

/// The two pages, the roll and the mask.
struct Pages {
  std::int32_t draw_page = 0;
  std::int32_t shown_page = 0;
  std::array<Plane, 2> work_plane;  // never shown; page 0's is the decoding canvas
  std::array<Plane, 2> view_plane;  // shown
  std::int32_t dirty = 0;
  /// Both pages hold the same pixels: set by a copy from one page to the other, cleared by
  /// anything that writes a plane (drawing, clearing, placing an image, decoding at load), so a
  /// copy between pages that have not changed since the last one can skip its bytes. Code that
  /// writes a plane by hand clears it too.
  bool pages_equal = false;
  /// Whether drawing writes pixels. A run whose pictures nobody takes (a sound-only render)
  /// clears it: drawing then keeps all its bookkeeping (the dirty mark, which the hand-over and
  /// its timing follow, and the pages' sameness) and skips the pixels, which nothing the script
  /// reads or hears depends on.
  bool draw_pixels = true;
  std::int32_t roll_offset = 0;  // units of 16 pixels
  std::int32_t roll_mode = 0;    // 0, 1 or 2
  std::int32_t mask_left = 0;
  std::int32_t mask_top = 0;
  std::int32_t mask_right = 639;
  std::int32_t mask_bottom = 399;
};

/// The image entries 0 to kMaxImages - 1, in blocks of kBlockEntries allocated when an entry of
/// theirs is first written: a table of a few images takes a few kilobytes instead of the 400 KB
/// of all 4,096 entries, and a work area whose table nobody fills never touches that memory.
/// An entry whose block was never written reads as an empty one. A block, once allocated, stays
/// until the table goes (the next load reuses it).
class ImageSlots {
 public:
  static constexpr std::size_t kBlockEntries = 64;

  /// Entry n (below kMaxImages), its block allocated if it was not (std::bad_alloc when memory
  /// runs out: the loader reserves first).
  ImageEntry& operator[](std::size_t n) {
    std::unique_ptr<Block>& block = blocks_[n / kBlockEntries];
    if (!block) block = std::make_unique<Block>();
    return (*block)[n % kBlockEntries];
  }
  const ImageEntry& operator[](std::size_t n) const {
    const std::unique_ptr<Block>& block = blocks_[n / kBlockEntries];
    return block ? (*block)[n % kBlockEntries] : kEmpty;
  }
  /// Entry n where its block exists, else null (nothing is allocated).
  ImageEntry* Existing(std::size_t n) {
    const std::unique_ptr<Block>& block = blocks_[n / kBlockEntries];
    return block ? &(*block)[n % kBlockEntries] : nullptr;
  }
  /// Allocates the block of entry n if it is not; false when memory runs out.
  bool Reserve(std::size_t n) noexcept {
    std::unique_ptr<Block>& block = blocks_[n / kBlockEntries];
    if (!block) block.reset(new (std::nothrow) Block());
    return block != nullptr;
  }
  static constexpr std::size_t size() { return kMaxImages; }

 private:
  using Block = std::array<ImageEntry, kBlockEntries>;
  static_assert(kMaxImages % kBlockEntries == 0);
  inline static const ImageEntry kEmpty{};
  std::array<std::unique_ptr<Block>, kMaxImages / kBlockEntries> blocks_;
};

struct ImageTable {
  std::uint32_t image_count = 0;
  ImageSlots images;
  std::size_t cached_bytes = 0;  // pixels decoded from codes and held now
  std::uint64_t uses = 0;        // the cache's clock
  /// False for a load that only describes the file (a tool's info): the records are walked and
  /// every rectangle and place set as usual, but the codes are not followed for the latches, so
  /// no entry keeps codes to decode (nor can be drawn) and the decoder's latches stay as they
  /// were.
  bool keep_codes = true;
};

struct PaletteState {
  Palette palette{};
  std::uint32_t palette_count = 0;
  /// Left uninitialised here like the display's buffers: a work area comes zeroed from its
  /// allocator (or clears them), a graphics state of its own is value-initialised.
  std::array<Palette, kMaxPalettes> palettes;
  std::int32_t palette_changed = 0;  // the current palette must go to the display
  std::int32_t palette_base = 0;     // the stored palette that fading scales
};

/// The image decoder's latches and position; the latches carry over from image to image.
struct DecoderState {
  std::array<std::int32_t, 4> plane_latch{};
  std::int32_t decode_pos = 0;  // in 8-pixel groups: row x 80 + group column
  std::int32_t decode_interlace = 0;
  std::uint64_t codes_followed = 0;  // codes the loads followed for the latches (tests count them)
};

/// What the display side reads, only inside the exclusive section, and the section itself: the
/// one lock of a playback that composition, the display side and the mixing share (one per
/// playback, so playbacks in one process never wait for each other).
struct Display {
  /// Left uninitialised here: a work area comes zeroed from its allocator (fresh pages the
  /// kernel gives zeroed stay untouched until drawn into) and clears it otherwise; a graphics
  /// state of its own is value-initialised (make_unique<GraphicsState>()), which zeroes it.
  std::array<std::uint8_t, kPlaneBytes> display_image;
  DisplayPalette display_palette{};
  /// Set when display_palette holds a converted palette the display side has not taken yet.
  bool palette_marked = false;
  /// Whether anyone looks at the display image: a driver that only wants the sound (a sound-only
  /// render) clears it, and the hand-over then leaves the picture uncomposed (it still happens,
  /// with everything that follows it).
  bool compose = true;
  std::mutex section;
  /// The composition buffer (408 rows), used only inside the section when the mask is not the
  /// full shown area. Its bytes past the wrap length of a roll keep what an earlier composition
  /// left there, so they are part of the run's state. Uninitialised here like display_image.
  std::array<std::uint8_t, kCompositionBytes> composition;
};

struct GraphicsState {
  Pages pages;
  ImageTable images;
  PaletteState palettes;
  DecoderState decoder;
  Display display;
};

}  // namespace tolp::graphics
