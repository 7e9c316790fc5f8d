// `tolp pack`: presentation.json and the files it names to one presentation file.
#include "tools/tolp/pack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "engine/runtime/loader.h"
#include "engine/runtime/work_area.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/pack_json.h"
#include "tools/tolp/pack_png.h"
#include "tools/tolp/pack_sound.h"
#include "tools/tolp/pack_text.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The number in this limit and the two below is also written out in its error message ("more than
// 4096 images"), so a changed limit needs its message changed too. The palette count also matches
// the 0 to 255 that an image's "palette" key accepts.
constexpr int kMaxImages = 4096;
constexpr int kMaxPalettes = 256;
constexpr int kMaxSounds = 256;
// Both lengths are stored through PutU16, which keeps only the low 16 bits. A text or code stream
// over 65535 bytes has to be refused beforehand, or its length would wrap: 65540 would be stored
// as 4.
constexpr std::size_t kMaxTextLength = 0xFFFF;
constexpr std::size_t kMaxCodeLength = 0xFFFF;
constexpr int kDefaultRateHz = 15600;

// Limits on the sources, so that a wrong name (a device, a huge file) fails at once instead of
// reading without end: far above what a presentation can hold, far below what would strain memory.
constexpr std::uintmax_t kMaxJsonBytes = 16u << 20;
constexpr std::uintmax_t kMaxScriptBytes = 1u << 20;
constexpr std::uintmax_t kMaxPngBytes = 64u << 20;
constexpr std::uintmax_t kMaxSoundFileBytes = 1u << 30;
// Counts the bytes stored in the archive, after conversion, while the limit above is on the source
// file. Raw sound takes one byte per sample, so at the default 15600 Hz this is about 17207
// seconds.
constexpr std::size_t kMaxSoundRecordBytes = 256u << 20;

/// Thrown inside the packer and turned into a PackError at its edge.
struct Failure {
  // Becomes the exit code of the command: kExitBadPresentation for wrong content, kExitIo for a
  // source that cannot be opened or read.
  int exit_code;
  std::string message;
};

// Being [[noreturn]], this and Unreadable may end a switch case without a break, and code after a
// failed check can rely on the checked condition.
[[noreturn]] void Bad(const std::string& where, const std::string& reason) {
  throw Failure{kExitBadPresentation, where + ": " + reason};
}
[[noreturn]] void Unreadable(const std::string& where, const std::string& reason) {
  throw Failure{kExitIo, where + ": " + reason};
}

// Low byte first: 0x1234 goes out as 34 12. Higher bits are dropped without a message, so callers
// check the range beforehand.
void PutU16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
// Low byte first as in PutU16, so 0x00012345 goes out as 45 23 01 00.
void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes exactly `size` bytes: shorter text is filled up with zeros, longer text is cut. Text of
// exactly `size` bytes leaves no closing zero, so a caller that needs one must pass a larger
// field.
void PutField(Bytes& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  }
}

// Returns the bytes as they are, with no decoding or line-end change. It sets no size limit
// itself; both callers pass a path that CheckedSource has already measured.
std::string ReadTextFile(const fs::path& path, const std::string& shown) {
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!ReadWholeFile(path.string(), bytes, &reason)) Unreadable(shown, "cannot be read: " + reason);
  return std::string(bytes.begin(), bytes.end());
}

/// Checks a source file: a regular file inside `dir` (no absolute path, no "..", no symbolic
/// link that leads out of it) of at most `limit` bytes. Returns its path.
fs::path CheckedSource(const fs::path& dir, const std::string& relative, const std::string& where,
                       std::uintmax_t limit) {
  // The checks go from the written path to the real file. Absolute paths and ".." are refused on
  // the text alone, before the disk is touched; links can only be judged once the path is
  // resolved.
  const fs::path rel(relative);
  // An empty name joined to `dir` would give the directory itself, and the message would then
  // speak of a directory instead of a missing name.
  if (relative.empty()) Bad(where, "names no file");
  if (rel.is_absolute())
    Bad(where, "\"" + relative + "\" must be a path inside the source directory");
  // Compares whole path parts, so "a/../b" is refused while a file called "a..b" is allowed.
  for (const fs::path& part : rel) {
    if (part == "..")
      Bad(where, "\"" + relative + "\" must not leave the source directory (\"..\")");
  }
  const fs::path full = dir / rel;
  const std::string shown = full.string();
  std::error_code ec;
  // Resolves every symbolic link and fails when the file does not exist, so a missing source is
  // reported here as an I/O failure and not as bad content.
  const fs::path real = fs::canonical(full, ec);
  if (ec) Unreadable(shown, "cannot be opened for reading: " + ec.message());
  // The source directory may itself be reached through a link. Both sides have to be resolved, or
  // a file properly inside it would seem to lie elsewhere.
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) Unreadable(dir.string(), "cannot be read: " + ec.message());
  auto d = real_dir.begin();
  auto f = real.begin();
  // Every part of the directory must open the file's path. Comparing by part and not by text keeps
  // "/work/src2/a.png" from counting as inside "/work/src".
  for (; d != real_dir.end(); ++d, ++f) {
    if (f == real.end() || *d != *f)
      Bad(shown, "leads out of the source directory (a symbolic link)");
  }
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0)
    Unreadable(shown, std::string("cannot be read: ") + std::strerror(errno));
  // Refuses devices and pipes, for which the size tested next says nothing about how much a read
  // would deliver.
  if (!S_ISREG(st.st_mode)) {
    Bad(shown, S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file");
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    Bad(shown, "takes " + std::to_string(st.st_size) + " bytes, more than the " +
                   std::to_string(limit) + " a source of its kind may");
  }
  return real;  // the file that was checked, whatever links led to it
}

/// A level colour is one the engine shows exactly: 0, or level x 16 + 15.
bool IsLevelColour(int component) {
  // The values that pass are 0, 31, 47 and so on up to 255. 15 is left out although 15 % 16 is 15,
  // because level 0 shows as 0 and not as 15.
  return component == 0 || (component % 16 == 15 && component > 15);
}

/// A default image name from a file name: its stem and ".mag" when that is printable ASCII of at
/// most 31 characters, else "image" and the image number.
std::string DefaultImageName(const std::string& file, int number) {
  std::string stem = fs::path(file).stem().string();
  bool ascii = !stem.empty();
  // Holds whether char is signed or not: a byte of a non-ASCII character is either negative, and
  // so below 0x20, or above 0x7E.
  for (char ch : stem) ascii = ascii && ch >= 0x20 && ch <= 0x7E;
  if (!ascii) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "image%04d", number);
    stem = buf;
  }
  // 27 characters and the 4 of ".mag" make 31, the longest name AddImage accepts.
  if (stem.size() > 27) stem.resize(27);
  return stem + ".mag";
}

/// One JSON object of presentation.json with the keys it may have.
class Fields {
 public:
  /// `where` is the file itself for the top object (`is_file`), else the file and the place in
  /// it ("FILE: graphics[2]"); every message is "FILE: WHERE: WHAT".
  Fields(const Json& object, std::string where, std::initializer_list<const char*> allowed,
         bool is_file = false)
      : object_(object), where_(std::move(where)), is_file_(is_file) {
    // Runs before the loop over keys so that a number or list in place of a record is reported as
    // such. The constructor then refuses unknown keys, so a misspelt optional key stops the pack
    // instead of silently giving its default.
    if (!object.is_object()) Bad(where_, "must be an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = false;
      for (const char* k : allowed) known = known || it.key() == k;
      if (!known) Bad(where_, "unknown key \"" + it.key() + "\"");
    }
  }
  bool Has(const char* key) const { return object_.contains(key); }
  const Json& Get(const char* key) const { return object_.at(key); }
  // Builds the place for a message: "presentation.json: script" for the top object,
  // "presentation.json: graphics[2].x" for a record.
  std::string Where(const char* key) const { return where_ + (is_file_ ? ": " : ".") + key; }

  // The key is required here. Callers for which it is optional ask Has first and supply their own
  // default.
  std::string String(const char* key) const {
    if (!Has(key)) Bad(where_, std::string("needs \"") + key + "\"");
    const Json& v = Get(key);
    if (!v.is_string()) Bad(Where(key), "must be a string");
    return v.get<std::string>();
  }
  // Returns `fallback` unchecked when the key is missing, so it may lie outside `low` to `high`. A
  // number written with a fraction, even 3.0, is not a whole number to the JSON library and is
  // refused.
  long Integer(const char* key, long low, long high, long fallback) const {
    if (!Has(key)) return fallback;
    const Json& v = Get(key);
    if (!v.is_number_integer()) Bad(Where(key), "must be a whole number");
    // An unsigned number beyond what a long holds is out of range as it is written.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
      Bad(Where(key), std::to_string(v.get<std::uint64_t>()) + " lies outside " +
                          std::to_string(low) + " to " + std::to_string(high));
    }
    // The conversion cannot wrap here: an unsigned value above `high` has already been refused,
    // and a signed one fits. What remains to catch is a value below `low` or a signed one above
    // `high`.
    const long n = v.get<long>();
    if (n < low || n > high) {
      Bad(Where(key), std::to_string(n) + " lies outside " + std::to_string(low) + " to " +
                          std::to_string(high));
    }
    return n;
  }
  /// A number written into the header: its JSON text when it is one, checked against `min`.
  /// With `as_float`, the value must also survive the loader's 32-bit floating-point number.
  std::string Number(const char* key, const char* fallback, bool positive,
                     bool as_float = false) const {
    // The fallback goes into the header exactly as the caller spelled it, with none of the checks
    // below.
    if (!Has(key)) return fallback;
    const Json& v = Get(key);
    if (!v.is_number()) Bad(Where(key), "must be a number");
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || (positive && d <= 0)) {
      Bad(Where(key), positive ? "must be above 0" : "must be 0 or more");
    }
    // Zero is let through, since it reads back as zero. A value such as 1e-40 is above 0 as a
    // double and would pass the earlier test, yet it lies below FLT_MIN, so it is refused here.
    if (as_float && d > 0 && (d < FLT_MIN || d > FLT_MAX)) {
      char shown[64];
      std::snprintf(shown, sizeof shown, "%g", d);
      Bad(Where(key),
          std::string(shown) + " cannot be held by the header's 32-bit number (it would read as " +
              (d < FLT_MIN ? "0" : "infinity") + "); it must lie from 1.2e-38 to 3.4e+38");
    }
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    // Nine significant digits are enough to bring any 32-bit float back unchanged. They also drop
    // the tail of a double: 0.30000000000000004 is written as 0.3.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", d);
    return buf;
  }

 private:
  // A reference, not a copy: the parsed JSON must outlive this object. Build keeps the root alive
  // for the whole run.
  const Json& object_;
  std::string where_;
  bool is_file_;
};

// Packs a colour into one number to serve as a map key: (1, 2, 3) becomes 0x010203. Different
// colours give different keys.
std::uint32_t Key(const PngColour& c) { return std::uint32_t(c[0]) << 16 | c[1] << 8 | c[2]; }

std::string ColourText(const PngColour& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         ")";
}

/// "pixel (x, y)" of pixel `i` of a picture `width` pixels wide.
std::string PixelText(std::size_t i, std::size_t width) {
  // Pixels are stored row by row, so pixel 70 of a picture 64 wide is (6, 1). The width must not
  // be 0.
  return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
}

/// Adds the opaque colours of a picture that `colours` lacks, in the order they first appear.
void AddColours(const PngPicture& png, std::vector<PngColour>& colours, const std::string& shown) {
  // Starts from the colours already listed, so that calls for several pictures build one shared
  // list without duplicates. A new colour is appended, and earlier ones keep their positions.
  std::unordered_map<std::uint32_t, bool> seen;
  for (const PngColour& c : colours) seen[Key(c)] = true;
  const std::size_t count = std::size_t(png.width) * std::size_t(png.height);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t alpha = 255;
    bool has_colour = true;
    const PngColour c = png.Colour(i, alpha, has_colour);
    // Only fully transparent pixels are passed over; a partly transparent one adds its colour like
    // an opaque one. The test comes before the palette check, so a transparent pixel is not
    // faulted for lacking a colour.
    if (alpha == 0) continue;
    if (!has_colour) {
      Bad(shown, PixelText(i, std::size_t(png.width)) + ": colour index " +
                     std::to_string(png.indices[i]) + " lies beyond its palette of " +
                     std::to_string(png.palette.size()) + " colours");
    }
    if (seen.emplace(Key(c), true).second) colours.push_back(c);
  }
}

// Lists every colour found, so the author can see which ones to merge.
std::string TooManyColours(const std::vector<PngColour>& colours) {
  std::string text = std::to_string(colours.size()) + " colours, more than the 16 of a palette:";
  for (std::size_t i = 0; i < colours.size(); ++i)
    text += (i ? ", " : " ") + ColourText(colours[i]);
  return text;
}

/// A palette record's levels, the colours the engine shows for them, and, for a palette taken
/// from a picture, the picture's own colours (which may lie between levels).
struct PaletteColours {
  // Entries that are not given stay at level 0 and show as black. They still take part in
  // matching: with a palette of three colours, none of them black, a black pixel finds entry 3.
  std::array<std::array<int, 3>, 16> levels{};
  std::array<PngColour, 16> shown{};
  std::array<std::optional<PngColour>, 16> source{};

  // Must be called after `levels` is filled and before any matching, since Matches reads `shown`.
  void SetShown() {
    for (std::size_t j = 0; j < 16; ++j) {
      for (std::size_t c = 0; c < 3; ++c) {
        const int level = levels[j][c];
        // Level 7 shows as 127 and level 15 as 255. The mask matters only for stored levels above
        // 15: level 16 gives 271, which shows as 15.
        shown[j][c] = static_cast<std::uint8_t>(level == 0 ? 0 : (level * 16 + 15) & 0xFF);
      }
    }
  }
  bool Matches(std::size_t j, const PngColour& c) const {
    // Accepts either colour because a picture may use the original while the engine shows the
    // snapped one. A component of 128 becomes level 7, shown as 127, and a pixel with 128 still
    // finds its entry.
    return shown[j] == c || (source[j] && *source[j] == c);
  }
  /// The first entry of colour `c`, or -1.
  int Entry(const PngColour& c) const {
    for (std::size_t j = 0; j < 16; ++j) {
      if (Matches(j, c)) return static_cast<int>(j);
    }
    return -1;
  }
};

/// The packer's running state across records.
struct Packer {
  fs::path dir;
  std::string json_name;  // presentation.json as shown in messages
  PackReport& report;

  std::vector<Bytes> graphics_archives;
  // One object is handed to the encoder for every image, across archives, so images must be
  // encoded in the order in which they stand in the file.
  PlaneLatches latches{};
  Bytes sound_archive;
  // Shared by all ADPCM sounds in the same way as the latches are by images: each new encoder is
  // started on this one track, so the order of the sounds matters.
  AdpcmTrack adpcm;
  // Every palette record, read before the images so that a picture may be matched to any.
  std::vector<PaletteColours> palettes;
  // Per archive, a palette made from its pictures (only in a file that gives no palette).
  std::vector<std::optional<std::size_t>> derived;
  // Counts the new_archive records met so far and serves as index into `derived`. It is not an
  // index into graphics_archives, whose first element is made only when something needs it.
  std::size_t archive = 0;  // the archive being filled

  std::string Shown(const std::string& relative) const { return (dir / relative).string(); }
  fs::path Source(const std::string& relative, const std::string& where,
                  std::uintmax_t limit) const {
    return CheckedSource(dir, relative, where, limit);
  }

  // Makes the first archive on demand, so a file without graphics gets none. The reference lasts
  // only until the next NewArchive, which may move the list's elements.
  Bytes& CurrentArchive() {
    if (graphics_archives.empty()) NewArchive();
    return graphics_archives.back();
  }
  void NewArchive() {
    Bytes a = {'A', 'K', '5'};
    // The records begin at byte 40, behind the three-letter mark and zeros.
    a.resize(40, 0);
    graphics_archives.push_back(std::move(a));
  }

  PngPicture ReadPng(const std::string& relative, const std::string& where) {
    PngPicture png;
    std::string reason;
    switch (ReadPngPicture(Source(relative, where, kMaxPngBytes).string(), png, reason)) {
      case PngResult::kOk:
        break;
      case PngResult::kUnreadable:
        // No break is needed: Unreadable and Bad throw, so control cannot fall into the next case.
        Unreadable(Shown(relative), reason);
      case PngResult::kInvalid:
        Bad(Shown(relative), reason);
    }
    return png;
  }

  /// A palette of up to 16 picture colours: each becomes its nearest levels and keeps its own
  /// colour for the pictures drawn in it. Warns once when a colour is no level colour.
  PaletteColours FromColours(const std::vector<PngColour>& colours, const std::string& shown,
                             std::size_t number) {
    PaletteColours palette;
    // Holds the first colour with a component between levels, or -1. One warning then stands for
    // the whole palette, however many of its colours were moved.
    int snapped = -1;
    for (std::size_t j = 0; j < colours.size() && j < 16; ++j) {
      for (std::size_t c = 0; c < 3; ++c) {
        const int component = colours[j][c];
        // For example (128, 40, 0) becomes levels 7, 2, 0, shown as (127, 47, 0).
        palette.levels[j][c] = NearestLevel(component);
        if (snapped < 0 && !IsLevelColour(component)) snapped = static_cast<int>(j);
      }
      palette.source[j] = colours[j];
    }
    palette.SetShown();
    if (snapped >= 0) {
      report.warnings.push_back(
          shown + ": palette " + std::to_string(number) + ": colour " + std::to_string(snapped) +
          " " + ColourText(colours[std::size_t(snapped)]) +
          " and maybe others are not level colours (0 or level x 16 + 15); snapped to the "
          "nearest levels");
    }
    return palette;
  }

  /// The colours of a palette record: a PNG's PLTE (or, for a PNG without one, its colours in
  /// the order they first appear), or levels.
  PaletteColours ReadPalette(const Json& value, const std::string& where, std::size_t number) {
    // `number` is the count of palettes already read, so the 257th is the first to be refused.
    if (number >= std::size_t(kMaxPalettes)) Bad(where, "more than 256 palettes");
    if (value.is_string()) {
      const std::string file = value.get<std::string>();
      const PngPicture png = ReadPng(file, where);
      std::vector<PngColour> colours = png.palette;
      // The whole palette counts, even entries no pixel uses, because each entry keeps its
      // position and an indexed picture can then keep its indices.
      if (png.indexed && colours.size() > 16) {
        Bad(Shown(file), "its palette has " + std::to_string(colours.size()) +
                             " colours; a palette holds at most 16");
      }
      // Without indices there is no given order, so the palette is built from the pixels: the
      // first colour met from the top left becomes entry 0.
      if (!png.indexed) {
        colours.clear();
        AddColours(png, colours, Shown(file));
        if (colours.size() > 16) Bad(Shown(file), "uses " + TooManyColours(colours));
      }
      return FromColours(colours, Shown(file), number);
    }
    PaletteColours palette;
    if (value.is_array()) {
      if (value.size() > 16) Bad(where, "a palette holds at most 16 colours");
      // The record stores a byte per level. The engine shows level v as (v x 16 + 15) modulo
      // 256, so levels above 15 show as others do, but they are kept as they are, so that an
      // extracted palette comes back exactly.
      std::string above_15;
      for (std::size_t j = 0; j < value.size(); ++j) {
        const Json& e = value[j];
        const std::string at = where + "[" + std::to_string(j) + "]";
        if (!e.is_array() || e.size() != 3) Bad(at, "must be [red, green, blue] levels 0 to 15");
        for (std::size_t c = 0; c < 3; ++c) {
          if (!e[c].is_number_integer() || e[c].get<long>() < 0 || e[c].get<long>() > 255) {
            Bad(at, "levels must be whole numbers 0 to 15 (0 to 255 as stored bytes)");
          }
          palette.levels[j][c] = e[c].get<int>();
          // Remembers only the first such level, with its exact place, for a single warning about
          // the whole palette.
          if (palette.levels[j][c] > 15 && above_15.empty()) {
            above_15 = at + "[" + std::to_string(c) + "] = " + std::to_string(palette.levels[j][c]);
          }
        }
      }
      if (!above_15.empty()) {
        report.warnings.push_back(
            above_15 +
            " and maybe others are levels above 15: stored as given, but the engine shows such a "
            "level as (level x 16 + 15) modulo 256");
      }
    } else {
      Bad(where, "must name a PNG file or list [red, green, blue] levels");
    }
    palette.SetShown();
    return palette;
  }

  // Appends 65 bytes to the current archive: the record type 0, 16 zero bytes, and 16 entries of
  // three level bytes each. It writes the stored levels and not the shown colours.
  void WritePalette(const PaletteColours& palette) {
    Bytes& a = CurrentArchive();
    a.push_back(0);
    a.insert(a.end(), 16, 0);
    for (const auto& colour : palette.levels) {
      for (int c : colour) a.push_back(static_cast<std::uint8_t>(c));
    }
    ++report.palettes;
  }

  /// Reads a picture by its colours: each opaque pixel becomes the entry of its palette with
  /// that exact colour (an indexed picture whose index already has its colour there keeps it).
  void MapColours(const PngPicture& png, const Fields& f, const std::string& shown,
                  std::size_t archive, bool ignore_alpha, std::vector<std::uint8_t>& pixels) {
    struct Used {
      PngColour colour;
      std::size_t first_pixel;
      int index;  // the PNG's own index (indexed pictures), else -1
    };
    // The rest of the method works on this list of distinct colours, so matching costs per colour
    // and not per pixel. The first pixel of each is kept so that messages can point at it.
    std::vector<Used> used;
    std::array<int, 256> used_of_index;
    used_of_index.fill(-1);
    std::unordered_map<std::uint32_t, int> used_of_colour;
    std::vector<int> pixel_used(pixels.size(), -1);
    const std::size_t width = std::size_t(png.width);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      std::uint8_t alpha = 255;
      bool has_colour = true;
      const PngColour colour = png.Colour(i, alpha, has_colour);
      if (alpha == 0 && !ignore_alpha) continue;
      if (!has_colour) {
        Bad(shown, PixelText(i, width) + ": colour index " + std::to_string(png.indices[i]) +
                       " lies beyond its palette of " + std::to_string(png.palette.size()) +
                       " colours");
      }
      // An indexed picture is told apart by index and not by colour, so two indices of the same
      // colour remain two uses and each can keep its own entry. The reference lets the assignment
      // below fill whichever table was consulted.
      int& slot = png.indexed ? used_of_index[png.indices[i]]
                              : used_of_colour.try_emplace(Key(colour), -1).first->second;
      if (slot < 0) {
        slot = static_cast<int>(used.size());
        used.push_back({colour, i, png.indexed ? png.indices[i] : -1});
      }
      pixel_used[i] = slot;
    }

    // The palette: the one named, the one made for this archive, or the first that holds the
    // picture as it is (indices kept), then the first that holds all its colours.
    std::size_t number = 0;
    bool chosen = false;
    // "palette" counts the file's palette records from 0, in file order and across archives; it
    // does not start again at new_archive.
    if (f.Has("palette")) {
      number = std::size_t(f.Integer("palette", 0, 255, 0));
      if (number >= palettes.size()) {
        Bad(f.Where("palette"), "palette " + std::to_string(number) +
                                    " is not in the file (it has " +
                                    std::to_string(palettes.size()) + ")");
      }
      chosen = true;
    } else if (archive < derived.size() && derived[archive]) {
      number = *derived[archive];
      chosen = true;
    }
    // Counts how many of the used colours palette `n` can supply. With `same_index` a colour
    // counts only when it sits at the PNG's own index, which must be below 16.
    auto holds = [&](std::size_t n, bool same_index) {
      std::size_t count = 0;
      for (const Used& u : used) {
        const bool at_index =
            u.index >= 0 && u.index < 16 && palettes[n].Matches(std::size_t(u.index), u.colour);
        if (same_index ? at_index : palettes[n].Entry(u.colour) >= 0) ++count;
      }
      return count;
    };
    if (!chosen) {
      // Pictures without indices skip pass 0. For indexed ones, a later palette with every colour
      // at its own index wins over an earlier one that holds the same colours in another order.
      for (int pass = png.indexed ? 0 : 1; pass < 2 && !chosen; ++pass) {
        for (std::size_t n = 0; n < palettes.size() && !chosen; ++n) {
          if (holds(n, pass == 0) == used.size()) number = n, chosen = true;
        }
      }
    }
    std::size_t best_held = 0;
    if (!chosen) {  // the palette that holds most of its colours
      // Reached when no palette holds every colour. `chosen` stays false so that the error below
      // can say the palette was only the best guess; on a tie the earlier palette is kept.
      for (std::size_t n = 0; n < palettes.size(); ++n) {
        const std::size_t held = holds(n, false);
        if (held > best_held || n == 0) number = n, best_held = held;
      }
    }
    // With no palettes the loops above leave `number` at 0, and the line below would index an
    // empty list.
    if (palettes.empty()) Bad(shown, "has colours but the file has no palette to match them to");
    const PaletteColours& palette = palettes[number];

    // AddImage has already made sure that "nearest" is a boolean when present.
    const bool nearest = f.Has("nearest") && f.Get("nearest") == true;
    std::vector<std::uint8_t> entry_of_used(used.size());
    double worst = -1;
    std::string worst_text;
    for (std::size_t u = 0; u < used.size(); ++u) {
      const Used& c = used[u];
      int entry = -1;
      // Tries the PNG's own index before searching. When entries 0 and 8 are both black, a pixel
      // of index 8 stays 8, whereas Entry alone would turn it into 0.
      if (c.index >= 0 && c.index < 16 && palette.Matches(std::size_t(c.index), c.colour)) {
        entry = c.index;
      } else {
        entry = palette.Entry(c.colour);
      }
      if (entry < 0 && nearest) {
        double best = 1e9;
        for (std::size_t j = 0; j < 16; ++j) {
          double d = 0;
          for (std::size_t k = 0; k < 3; ++k) {
            // Measures against the colour the engine will show, not the palette picture's
            // original. The strict comparison below keeps the lowest entry when two are equally
            // far.
            const double diff = double(c.colour[k]) - double(palette.shown[j][k]);
            d += diff * diff;
          }
          if (d < best) best = d, entry = static_cast<int>(j);
        }
        const double distance = std::sqrt(best);
        // Keeps only the farthest replacement, for one warning per picture. For (130, 127, 127)
        // taken as (127, 127, 127) the distance is 3.0.
        if (distance > worst) {
          worst = distance;
          char text[64];
          std::snprintf(text, sizeof text, "%.1f", distance);
          worst_text = PixelText(c.first_pixel, width) + ": colour " + ColourText(c.colour) +
                       " taken as entry " + std::to_string(entry) + " " +
                       ColourText(palette.shown[std::size_t(entry)]) + " of palette " +
                       std::to_string(number) + ", " + text +
                       " away (the farthest of the colours without an exact entry)";
        }
      }
      if (entry < 0) {
        Bad(shown, PixelText(c.first_pixel, width) + ": colour " + ColourText(c.colour) +
                       " has no entry in palette " + std::to_string(number) +
                       (chosen ? std::string()
                               : std::string(" (of the file's palettes the one "
                                             "that holds most of its colours)")) +
                       "; give the palette that colour, or \"nearest\": true to take the "
                       "nearest entry");
      }
      entry_of_used[u] = static_cast<std::uint8_t>(entry);
    }
    if (worst >= 0) report.warnings.push_back(shown + ": " + worst_text);
    // The pixels are written only now, once every colour has its entry; those that were skipped as
    // transparent still have -1.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] =
          pixel_used[i] < 0 ? kEncoderTransparent : entry_of_used[std::size_t(pixel_used[i])];
    }
  }

  void AddImage(const Fields& f, const std::string& where) {
    if (report.images >= kMaxImages) Bad(where, "more than 4096 images");
    const std::string file = f.String("image");
    const std::string shown = Shown(file);
    const PngPicture png = ReadPng(file, f.Where("image"));
    // x counts units of 8 pixels and y counts single rows, so x = 10 starts the picture at pixel
    // 80.
    const long x = f.Integer("x", 0, 79, 0);
    const long y = f.Integer("y", 0, 479, 0);
    bool by_index = false;
    if (f.Has("by_index")) {
      if (!f.Get("by_index").is_boolean()) Bad(f.Where("by_index"), "must be true or false");
      by_index = f.Get("by_index") == true;
    }
    if (f.Has("nearest") && !f.Get("nearest").is_boolean())
      Bad(f.Where("nearest"), "must be true or false");
    if (by_index && f.Has("palette"))
      Bad(f.Where("palette"), "names the palette of a picture read by its colours, not by index");

    std::vector<std::uint8_t> pixels(std::size_t(png.width) * std::size_t(png.height));
    const bool given_transparent = f.Has("transparent");
    // The fallback of -1 equals no pixel value. What the number means depends on the mode: the
    // PNG's index when reading by index, the palette entry after matching when reading by colour.
    const long transparent_entry = given_transparent ? f.Integer("transparent", 0, 255, 0) : -1;
    if (by_index) {
      if (!png.indexed) {
        Bad(shown, "is not an indexed-colour PNG, so it cannot be read by index (\"by_index\")");
      }
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t index = png.indices[i];
        // A given index replaces the PNG's own transparency altogether. It is tested before the
        // limit of 16 colours, so a background of index 255 is accepted when it is the one named
        // transparent.
        if (given_transparent ? index == transparent_entry : png.alpha[index] == 0) {
          pixels[i] = kEncoderTransparent;
        } else if (index > 15) {
          Bad(shown, "has more than 16 colours: " + PixelText(i, std::size_t(png.width)) +
                         " uses colour index " + std::to_string(index));
        } else {
          pixels[i] = index;
        }
      }
    } else {
      // With a transparent entry given, the PNG's alpha is ignored, so fully transparent pixels
      // must also find a palette entry.
      MapColours(png, f, shown, archive, given_transparent, pixels);
      if (given_transparent) {
        // Has to follow MapColours, because the number names a palette entry, which is known only
        // after matching.
        for (std::uint8_t& px : pixels) {
          if (px == transparent_entry) px = kEncoderTransparent;
        }
      }
    }
    // The record stores its left and right edges in units of 8 pixels, so any other width could
    // not be expressed.
    if (png.width % 8 != 0) {
      Bad(shown, "its width of " + std::to_string(png.width) + " pixels is not a multiple of 8");
    }
    std::string name;
    if (f.Has("name")) {
      name = f.String("name");
    } else {
      // The number is the count of images added so far, so a third image without a usable file
      // name becomes "image0002.mag".
      name = DefaultImageName(file, report.images);
    }
    // The length test comes first, since a name shorter than 4 would make the subtraction wrap.
    // Default names pass through these checks as well.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mag") != 0) {
      Bad(f.Where("name"), "\"" + name + "\" must end in \".mag\"");
    }
    if (name.size() > 31) Bad(f.Where("name"), "\"" + name + "\" is longer than 31 characters");
    for (char ch : name) {
      if (ch < 0x20 || ch > 0x7E) Bad(f.Where("name"), "\"" + name + "\" must be printable ASCII");
    }

    ImageToEncode image;
    image.width = png.width;
    image.height = png.height;
    image.column = static_cast<int>(x);
    image.row = static_cast<int>(y);
    image.pixels = pixels.data();
    Bytes code;
    std::string reason;
    if (!EncodeImage(image, latches, code, &reason)) Bad(shown, reason);
    if (code.size() > kMaxCodeLength) {
      Bad(shown, "its code stream takes " + std::to_string(code.size()) +
                     " bytes, more than the 65535 an image record can hold");
    }
    Bytes& a = CurrentArchive();
    // A name of up to 15 characters takes a 16-byte field and record type 1; a longer one takes 32
    // bytes and type 2. Either way at least one zero follows the name.
    const std::size_t field = name.size() <= 15 ? 16 : 32;
    a.push_back(field == 16 ? 1 : 2);
    PutField(a, name, field);
    PutU16(a, static_cast<unsigned>(x));
    PutU16(a, static_cast<unsigned>(y));
    // Both corners are inclusive. A picture 64 wide and 48 high at x 10, y 100 has its right edge
    // at 10 + 8 - 1 = 17 and its bottom at 147.
    PutU16(a, static_cast<unsigned>(x + png.width / 8 - 1));
    PutU16(a, static_cast<unsigned>(y + png.height - 1));
    PutU16(a, static_cast<unsigned>(code.size()));
    a.insert(a.end(), code.begin(), code.end());
    ++report.images;
    report.image_code_bytes += code.size();
    // Two 4-bit pixels fit in a byte, so 64 x 48 pixels count as 1536 bytes. RunPack compares the
    // code size with this sum.
    report.image_raw_bytes += pixels.size() / 2;
  }

  void AddSound(const Fields& f, const std::string& where) {
    if (report.sounds >= kMaxSounds) Bad(where, "more than 256 sounds");
    const std::string file = f.String("file");
    const std::string shown = Shown(file);
    std::string format = f.Has("format") ? f.String("format") : "raw";
    if (format != "raw" && format != "adpcm") {
      Bad(f.Where("format"), "must be \"raw\" or \"adpcm\"");
    }
    const long rate = f.Integer("rate", 1000, 65535, kDefaultRateHz);
    std::string name = f.Has("name") ? f.String("name") : fs::path(file).stem().string();
    // A longer name is cut silently, unlike an image name, which is refused. All 16 characters may
    // be used, and the field then holds no closing zero.
    if (name.size() > 16) name.resize(16);

    const fs::path path = Source(file, f.Where("file"), kMaxSoundFileBytes);
    // The samples go straight into the archive behind the record's header, whose length field
    // is filled in afterwards.
    if (sound_archive.empty()) {
      sound_archive = {'P', 'K', 'N'};
      sound_archive.resize(40, 0);
    }
    sound_archive.push_back(format == "raw" ? 0x00 : 0x01);
    PutField(sound_archive, name, 16);
    PutU16(sound_archive, static_cast<unsigned>(rate));  // not read by the engine
    // Kept as an offset and not as a pointer, because the archive may move in memory as samples
    // are added.
    const std::size_t length_at = sound_archive.size();
    PutU32(sound_archive, 0);
    const std::size_t data_at = sound_archive.size();
    Bytes& data = sound_archive;
    auto reserve = [&](std::uint64_t samples) {
      // ADPCM packs two samples to a byte, rounded up: 5 samples take 3 bytes.
      const std::uint64_t bytes = format == "raw" ? samples : (samples + 1) / 2;
      if (bytes <= kMaxSoundRecordBytes)
        data.reserve(data_at + static_cast<std::size_t>(bytes) + 1);
    };
    std::string reason;
    bool too_long = false;
    std::optional<AdpcmStreamEncoder> encoder;
    if (format != "raw") encoder.emplace(adpcm, data);  // the loader primes even an empty record
    const SoundResult result = StreamSoundFile(
        path.string(), static_cast<int>(rate),
        [&](double sample) {
          if (data.size() - data_at >= kMaxSoundRecordBytes) {
            // The callback only drops the sample and sets the flag, so the archive stops growing
            // while the stream runs out. A raw record of exactly the limit is accepted; one more
            // sample is not.
            too_long = true;
            return;
          }
          if (encoder) {
            encoder->Push(ToAdpcmTarget(sample));
          } else {
            data.push_back(ToSigned8(sample));
          }
        },
        reason, reserve,
        // A record holds a byte per raw sample, a byte per two ADPCM ones.
        format == "raw" ? kMaxSoundRecordBytes : 2 * std::uint64_t{kMaxSoundRecordBytes});
    // Must come before the length is taken, so that whatever the encoder still adds is counted.
    if (encoder) encoder->Finish();
    switch (result) {
      case SoundResult::kOk:
        break;
      case SoundResult::kUnreadable:
        Unreadable(shown, reason);
      case SoundResult::kInvalid:
        Bad(shown, reason);
      case SoundResult::kTooLong:
        too_long = true;
        break;
    }
    if (too_long) {
      Bad(shown, "is too long: at " + std::to_string(rate) + " Hz it takes more than the " +
                     std::to_string(kMaxSoundRecordBytes) + " bytes a sound record may");
    }
    const std::uint32_t length = static_cast<std::uint32_t>(data.size() - data_at);
    // Replaces the zero length written earlier, low byte first as PutU32 does.
    for (int b = 0; b < 4; ++b) data[length_at + std::size_t(b)] = std::uint8_t(length >> (8 * b));
    ++report.sounds;
  }
};

// Gives both forms of a block the same result: the list ["a", "b"] and the string "a\nb" each
// yield two lines. A list item that holds a line end itself becomes several lines, and line
// numbers in messages count in the joined text.
std::vector<std::string> BlockLines(const Json& block, const std::string& where) {
  std::string utf8;
  if (block.is_string()) {
    utf8 = block.get<std::string>();
  } else if (block.is_array()) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (!block[i].is_string()) Bad(where, "lines must be strings");
      utf8 += block[i].get<std::string>();
      if (i + 1 < block.size()) utf8 += "\n";
    }
  } else {
    Bad(where, "must be a string or a list of lines");
  }
  TextError text_error;
  std::optional<std::string> sjis = Utf8ToShiftJis(utf8, text_error);
  if (!sjis) Bad(where, "line " + std::to_string(text_error.line) + ": " + text_error.reason);
  return SplitLines(*sjis);
}

// Collects the parts in `p` and writes `out` only at the end, since the lengths stored ahead of
// the parts must be known. Palettes are read before images, and images and sounds are added in
// file order because their encoders carry state. Any problem is thrown as a Failure, which leaves
// `out` and `report` unfinished.
void Build(const std::string& source_dir, Bytes& out, PackReport& report) {
  // The values follow the order in which Packer declares its fields, so a field added in the
  // middle needs its place here too.
  Packer p{fs::path(source_dir), {}, report, {}, {}, {}, {}, {}, {}, 0};
  const fs::path json_path = p.dir / "presentation.json";
  p.json_name = json_path.string();
  const std::string& jn = p.json_name;
  // Checked first, so that a wrong directory name is reported plainly and not as a
  // presentation.json that cannot be opened.
  if (!fs::is_directory(p.dir)) Unreadable(source_dir, "is not a directory");
  const std::string json_text =
      ReadTextFile(CheckedSource(p.dir, "presentation.json", jn, kMaxJsonBytes), jn);
  Json root;
  std::string json_error;
  if (!ParseSourceJson(json_text, root, json_error)) Bad(jn, json_error);
  const Fields top(root, jn,
                   {"first_number", "time_scale", "mark_number", "blocks", "script", "graphics",
                    "sounds", "comment"},
                   true);

  // Header and script.
  HeaderText header;
  header.first_number = top.Number("first_number", "1", false, true);
  header.time_scale = top.Number("time_scale", "1", true, true);
  // When the key is missing, the mark number keeps the default of HeaderText.
  if (top.Has("mark_number")) header.mark_number = top.Integer("mark_number", 0, 2147483647, 0);
  if (top.Has("blocks")) {
    const Json& blocks = top.Get("blocks");
    if (!blocks.is_array() || blocks.size() > 3)
      Bad(top.Where("blocks"), "must list up to 3 blocks");
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      header.blocks[b] = BlockLines(blocks[b], top.Where("blocks") + "[" + std::to_string(b) + "]");
    }
  }
  std::string header_error;
  std::optional<std::string> header_text = BuildHeaderText(header, header_error);
  if (!header_text) Bad(top.Where("blocks"), header_error);

  std::string script;
  if (top.Has("script")) {
    const std::string file = top.String("script");
    const std::string shown = p.Shown(file);
    const std::string utf8 =
        ReadTextFile(p.Source(file, top.Where("script"), kMaxScriptBytes), shown);
    TextError text_error;
    std::optional<std::string> sjis = Utf8ToShiftJis(utf8, text_error);
    if (!sjis) Bad(shown, "line " + std::to_string(text_error.line) + ": " + text_error.reason);
    script = std::move(*sjis);
    // A last line without a line end would let a comment there run on into the chunk data.
    if (!script.empty() && script.back() != '\n') script += "\r\n";
    // In Shift-JIS the second byte of a character can equal an ASCII bracket: the long vowel mark
    // is 81 5B, and 5B is "[". This is only a warning, since such text may stand where no skip
    // passes over it.
    for (int line : LinesWithBracketTrailBytes(script)) {
      report.warnings.push_back(shown + ": line " + std::to_string(line) +
                                ": a double-byte character ends in a bracket or brace byte, "
                                "which loop and block skips count");
    }
    if (!EndsWithHalt(script)) {
      report.warnings.push_back(shown +
                                ": the script does not end with the halt statement (a "
                                "backslash); one is added, so that it cannot run on into the "
                                "pictures and sounds behind it");
      script += "\\\r\n";
    }
  }
  if (!top.Has("script")) script = "\\\r\n";  // without a script: halt at once
  // The 4 is the "TOLP" mark, which the stored text length includes. The count uses the script
  // after conversion and with the lines added above, so it can differ from the size of the source
  // file.
  const std::size_t text_length = 4 + header_text->size() + script.size();
  if (text_length > kMaxTextLength) {
    Bad(top.Has("script") ? p.Shown(top.String("script")) : jn,
        "the header and script take " + std::to_string(text_length) +
            " bytes with the \"TOLP\" mark, more than the 65535 the text length can count");
  }

  // Graphics records in file order. The palettes are read first, so that a picture may be
  // matched to any of them; a file that gives none has one made for each archive from the
  // colours of the pictures in it.
  if (top.Has("graphics")) {
    const Json& records = top.Get("graphics");
    if (!records.is_array()) Bad(top.Where("graphics"), "must be a list of records");
    const auto where_of = [&](std::size_t i) {
      return jn + ": graphics[" + std::to_string(i) + "]";
    };
    const auto is_image = [](const Json& r) { return r.is_object() && r.contains("image"); };
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Json& r = records[i];
      // Image records are passed over although they may have a "palette" key, because there it is
      // the number of a palette and not a palette. Malformed records are left for the main loop to
      // report.
      if (is_image(r) || !r.is_object() || !r.contains("palette")) continue;
      const Fields f(r, where_of(i), {"palette", "comment"});
      p.palettes.push_back(
          p.ReadPalette(f.Get("palette"), where_of(i) + ".palette", p.palettes.size()));
    }
    if (p.palettes.empty()) {
      // Starts with one list for the records ahead of the first new_archive; each such record
      // opens another. The main loop advances p.archive at the same records, which keeps the two
      // in step.
      std::vector<std::vector<PngColour>> colours(1);
      std::vector<std::string> first_shown(1);
      for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& r = records[i];
        if (r.is_object() && r.contains("new_archive")) {
          colours.emplace_back();
          first_shown.emplace_back();
        }
        // Pictures read by index, or with a palette number of their own, do not add to the made
        // palette. An image name that is no string is skipped here, and AddImage reports it later.
        if (!is_image(r) || !r.at("image").is_string() ||
            (r.contains("by_index") && r.at("by_index") == true) || r.contains("palette")) {
          continue;
        }
        const std::string file = r.at("image").get<std::string>();
        AddColours(p.ReadPng(file, where_of(i) + ".image"), colours.back(), p.Shown(file));
        if (first_shown.back().empty()) first_shown.back() = p.Shown(file);
      }
      p.derived.resize(colours.size());
      for (std::size_t a = 0; a < colours.size(); ++a) {
        // An archive without such pictures gets no palette, so palette numbers can fall behind
        // archive numbers: with colours only in archives 0 and 2, derived[2] is 1.
        if (colours[a].empty()) continue;
        if (colours[a].size() > 16) {
          Bad(top.Where("graphics"), "archive " + std::to_string(a) +
                                         " has no palette record, and its pictures use " +
                                         TooManyColours(colours[a]));
        }
        p.derived[a] = p.palettes.size();
        p.palettes.push_back(p.FromColours(colours[a], first_shown[a], p.palettes.size()));
      }
    }
    std::size_t next_palette = 0;
    bool archive_begun = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string where = where_of(i);
      const Json& r = records[i];
      const bool new_archive = r.is_object() && r.contains("new_archive") && !is_image(r);
      // Runs once per archive, at its first record that is not new_archive. Waiting for that
      // record keeps the palette out of the preceding archive.
      if (!new_archive && !archive_begun) {
        // A palette made from the archive's pictures goes in front of them.
        if (p.archive < p.derived.size() && p.derived[p.archive]) {
          p.WritePalette(p.palettes[*p.derived[p.archive]]);
        }
        archive_begun = true;
      }
      if (is_image(r)) {
        const Fields f(r, where,
                       {"image", "x", "y", "transparent", "name", "palette", "by_index", "nearest",
                        "comment"});
        p.AddImage(f, where);
      } else if (r.is_object() && r.contains("palette")) {
        // Relies on the first pass having read the palette records in this same order. Palettes
        // made from pictures are not taken this way, as they exist only when the file has no
        // palette record.
        p.WritePalette(p.palettes[next_palette++]);
      } else if (new_archive) {
        const Fields f(r, where, {"new_archive", "comment"});
        if (f.Get("new_archive") != true) Bad(f.Where("new_archive"), "must be true");
        p.NewArchive();
        ++p.archive;
        archive_begun = false;
      } else {
        Bad(where, "must hold \"palette\", \"image\" or \"new_archive\"");
      }
    }
  }
  if (top.Has("sounds")) {
    const Json& records = top.Get("sounds");
    if (!records.is_array()) Bad(top.Where("sounds"), "must be a list of sounds");
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string where = jn + ": sounds[" + std::to_string(i) + "]";
      const Fields f(records[i], where, {"file", "format", "rate", "name", "comment"});
      p.AddSound(f, where);
    }
  }

  // The file: prefix, text, then the chunks.
  out.clear();
  // The 14 bytes are the 3-byte mark, 5 zeros, the 2-byte text length and "TOLP". The rest covers
  // each chunk's 4-byte length and the end record of the sounds. It only sizes the reserve, so
  // without sounds it is 5 bytes too many.
  std::size_t total = 14 + header_text->size() + script.size() + 4 + p.sound_archive.size() + 1;
  for (const Bytes& a : p.graphics_archives) total += 4 + a.size();
  out.reserve(total);
  out.insert(out.end(), {'T', 'L', 'P'});
  out.insert(out.end(), 5, 0);
  // Lands at bytes 8 and 9 and counts from the "TOLP" mark right behind it to the end of the
  // script.
  PutU16(out, static_cast<unsigned>(text_length));
  out.insert(out.end(), {'T', 'O', 'L', 'P'});
  out.insert(out.end(), header_text->begin(), header_text->end());
  out.insert(out.end(), script.begin(), script.end());
  auto chunk = [&](const Bytes& archive) {
    PutU32(out, static_cast<std::uint32_t>(archive.size()));
    out.insert(out.end(), archive.begin(), archive.end());
  };
  for (const Bytes& a : p.graphics_archives) chunk(a);
  if (!p.sound_archive.empty()) {
    // Added before the chunk is written, so the chunk's length includes it. A file without sounds
    // has neither an end record nor a sound chunk.
    p.sound_archive.push_back(0x80);  // end record
    chunk(p.sound_archive);
  }
  report.graphics_archives = static_cast<int>(p.graphics_archives.size());
  report.file_bytes = out.size();
  // Possible when the images are all read by index, since those make no palette.
  if (report.images > 0 && report.palettes == 0) {
    report.warnings.push_back(jn +
                              ": the file has images but no palette record; until a script sets "
                              "palette entries itself they show black");
  }
}

}  // namespace

// Runs the engine's own loader on a copy of the bytes, as the loader takes over the buffer it is
// given. An empty input still hands over a buffer, with size 0, so the loader is the one to refuse
// it.
bool CheckPackedFile(const std::vector<std::uint8_t>& bytes, std::string& error) {
  std::unique_ptr<WorkArea> wa = CreateWorkArea();
  auto data = std::make_unique<std::uint8_t[]>(bytes.empty() ? 1 : bytes.size());
  if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
  if (PreparePresentationFromMemory(*wa, std::move(data), bytes.size())) return true;
  error = kernel::DescribeLoadFailure(wa->file.diagnostic);
  return false;
}

int NearestLevel(int component) {
  int best = 0;
  for (int level = 1; level < 16; ++level) {
    const int value = level * 16 + 15;
    const int best_value = best == 0 ? 0 : best * 16 + 15;
    // The strict comparison keeps the lower level when two are equally near: 39 lies 8 from both
    // 31 and 47 and becomes level 1. Level 0 stands for 0, so 15 becomes level 0 and 16 becomes
    // level 1.
    if (std::abs(value - component) < std::abs(best_value - component)) best = level;
  }
  return best;
}

// No exception derived from std::exception leaves this function, nor does a Failure. On false only
// `error` counts: `out` may already hold a complete file that the loader refused, so callers must
// not use it.
bool BuildPresentation(const std::string& source_dir, std::vector<std::uint8_t>& out,
                       PackReport& report, PackError& error) {
  try {
    Build(source_dir, out, report);
    // After Build, whose archives are gone by now: the file is the only copy left.
    std::string load_error;
    if (!CheckPackedFile(out, load_error)) {
      Bad((fs::path(source_dir) / "presentation.json").string(),
          "the packed file would not load: " + load_error);
    }
    return true;
  } catch (const Failure& f) {
    error = PackError{f.exit_code, f.message};
  } catch (const std::exception& e) {
    error = PackError{kExitBadPresentation, source_dir + ": " + e.what()};
  }
  return false;
}

int RunPack(const std::string& source_dir, const std::string& output) {
  std::vector<std::uint8_t> bytes;
  PackReport report;
  PackError error;
  if (!BuildPresentation(source_dir, bytes, report, error)) {
    Say("%s", error.message.c_str());
    return error.exit_code;
  }
  // Warnings are printed only for a pack that was built; after a failure the error stands alone.
  for (const std::string& w : report.warnings) Warn("%s", w.c_str());
  std::string reason;
  if (!WriteFileAtomically(output, bytes, &reason)) {
    Say("%s: %s", output.c_str(), reason.c_str());
    return kExitIo;
  }
  // Without images the raw size is 0, and the division is skipped.
  const double percent = report.image_raw_bytes ? 100.0 * double(report.image_code_bytes) /
                                                      double(report.image_raw_bytes)
                                                : 0;
  const auto count = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::printf("%s: %zu bytes; %s (%zu bytes of code, %.1f%% of 4-bit), %s, %s\n", output.c_str(),
              report.file_bytes, count(report.images, "image", "images").c_str(),
              report.image_code_bytes, percent,
              count(report.palettes, "palette", "palettes").c_str(),
              count(report.sounds, "sound", "sounds").c_str());
  // printf may only have filled a buffer, so a full disk or closed pipe can first show at the
  // flush. The presentation is already on disk by then, which is why the message says so although
  // the command fails.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Say("standard output: cannot write: %s (%s was written)", std::strerror(errno), output.c_str());
    std::clearerr(stdout);
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
