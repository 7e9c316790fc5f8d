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

#include "engine/runtime/loader.h"
#include "engine/runtime/work_area.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/pack_png.h"
#include "tools/tolp/pack_sound.h"
#include "tools/tolp/pack_text.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int kMaxImages = 4096;
constexpr int kMaxPalettes = 256;
constexpr int kMaxSounds = 256;
constexpr std::size_t kMaxTextLength = 0xFFFF;
constexpr std::size_t kMaxCodeLength = 0xFFFF;
constexpr int kDefaultRateHz = 15600;

// Limits on the sources, so that a wrong name (a device, a huge file) fails at once instead of
// reading without end: far above what a presentation can hold, far below what would strain memory.
constexpr std::uintmax_t kMaxJsonBytes = 16u << 20;
constexpr std::uintmax_t kMaxScriptBytes = 1u << 20;
constexpr std::uintmax_t kMaxPngBytes = 64u << 20;
constexpr std::uintmax_t kMaxSoundFileBytes = 1u << 30;
constexpr std::size_t kMaxSoundRecordBytes = 256u << 20;

/// Thrown inside the packer and turned into a PackError at its edge.
struct Failure {
  int exit_code;
  std::string message;
};

[[noreturn]] void Bad(const std::string& where, const std::string& reason) {
  throw Failure{kExitBadPresentation, where + ": " + reason};
}
[[noreturn]] void Unreadable(const std::string& where, const std::string& reason) {
  throw Failure{kExitIo, where + ": " + reason};
}

void PutU16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutField(Bytes& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  }
}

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
  const fs::path rel(relative);
  if (relative.empty()) Bad(where, "names no file");
  if (rel.is_absolute())
    Bad(where, "\"" + relative + "\" must be a path inside the source directory");
  for (const fs::path& part : rel) {
    if (part == "..")
      Bad(where, "\"" + relative + "\" must not leave the source directory (\"..\")");
  }
  const fs::path full = dir / rel;
  const std::string shown = full.string();
  std::error_code ec;
  const fs::path real = fs::canonical(full, ec);
  if (ec) Unreadable(shown, "cannot be opened for reading: " + ec.message());
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) Unreadable(dir.string(), "cannot be read: " + ec.message());
  auto d = real_dir.begin();
  auto f = real.begin();
  for (; d != real_dir.end(); ++d, ++f) {
    if (f == real.end() || *d != *f)
      Bad(shown, "leads out of the source directory (a symbolic link)");
  }
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0)
    Unreadable(shown, std::string("cannot be read: ") + std::strerror(errno));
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
  return component == 0 || (component % 16 == 15 && component > 15);
}

/// A default image name from a file name: its stem and ".mag" when that is printable ASCII of at
/// most 31 characters, else "image" and the image number.
std::string DefaultImageName(const std::string& file, int number) {
  std::string stem = fs::path(file).stem().string();
  bool ascii = !stem.empty();
  for (char ch : stem) ascii = ascii && ch >= 0x20 && ch <= 0x7E;
  if (!ascii) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "image%04d", number);
    stem = buf;
  }
  if (stem.size() > 27) stem.resize(27);
  return stem + ".mag";
}

/// One JSON object of presentation.json with the keys it may have.
class Fields {
 public:
  Fields(const Json& object, std::string where, std::initializer_list<const char*> allowed)
      : object_(object), where_(std::move(where)) {
    if (!object.is_object()) Bad(where_, "must be an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = false;
      for (const char* k : allowed) known = known || it.key() == k;
      if (!known) Bad(where_, "unknown key \"" + it.key() + "\"");
    }
  }
  bool Has(const char* key) const { return object_.contains(key); }
  const Json& Get(const char* key) const { return object_.at(key); }
  std::string Where(const char* key) const { return where_ + "." + key; }

  std::string String(const char* key) const {
    if (!Has(key)) Bad(where_, std::string("needs \"") + key + "\"");
    const Json& v = Get(key);
    if (!v.is_string()) Bad(Where(key), "must be a string");
    return v.get<std::string>();
  }
  long Integer(const char* key, long low, long high, long fallback) const {
    if (!Has(key)) return fallback;
    const Json& v = Get(key);
    if (!v.is_number_integer()) Bad(Where(key), "must be a whole number");
    // An unsigned number beyond what a long holds is out of range as it is written.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
      Bad(Where(key), std::to_string(v.get<std::uint64_t>()) + " lies outside " +
                          std::to_string(low) + " to " + std::to_string(high));
    }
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
    if (!Has(key)) return fallback;
    const Json& v = Get(key);
    if (!v.is_number()) Bad(Where(key), "must be a number");
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || (positive && d <= 0)) {
      Bad(Where(key), positive ? "must be above 0" : "must be 0 or more");
    }
    if (as_float && d > 0 && (d < FLT_MIN || d > FLT_MAX)) {
      char shown[64];
      std::snprintf(shown, sizeof shown, "%g", d);
      Bad(Where(key),
          std::string(shown) + " cannot be held by the header's 32-bit number (it would read as " +
              (d < FLT_MIN ? "0" : "infinity") + "); it must lie from 1.2e-38 to 3.4e+38");
    }
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", d);
    return buf;
  }

 private:
  const Json& object_;
  std::string where_;
};

/// The packer's running state across records.
struct Packer {
  fs::path dir;
  std::string json_name;  // presentation.json as shown in messages
  PackReport& report;

  std::vector<Bytes> graphics_archives;
  PlaneLatches latches{};
  Bytes sound_archive;
  AdpcmTrack adpcm;

  std::string Shown(const std::string& relative) const { return (dir / relative).string(); }
  fs::path Source(const std::string& relative, const std::string& where,
                  std::uintmax_t limit) const {
    return CheckedSource(dir, relative, where, limit);
  }

  Bytes& CurrentArchive() {
    if (graphics_archives.empty()) NewArchive();
    return graphics_archives.back();
  }
  void NewArchive() {
    Bytes a = {'A', 'K', '5'};
    a.resize(40, 0);
    graphics_archives.push_back(std::move(a));
  }

  IndexedPng ReadPng(const std::string& relative, const std::string& where) {
    IndexedPng png;
    std::string reason;
    switch (ReadIndexedPng(Source(relative, where, kMaxPngBytes).string(), png, reason)) {
      case PngResult::kOk:
        break;
      case PngResult::kUnreadable:
        Unreadable(Shown(relative), reason);
      case PngResult::kInvalid:
        Bad(Shown(relative), reason);
    }
    return png;
  }

  void AddPalette(const Json& value, const std::string& where) {
    if (report.palettes >= kMaxPalettes) Bad(where, "more than 256 palettes");
    std::array<std::array<int, 3>, 16> levels{};
    if (value.is_string()) {
      const std::string file = value.get<std::string>();
      const IndexedPng png = ReadPng(file, where);
      if (png.palette.size() > 16) {
        Bad(Shown(file), "its palette has " + std::to_string(png.palette.size()) +
                             " colours; a palette holds at most 16");
      }
      int snapped = -1;
      for (std::size_t j = 0; j < png.palette.size(); ++j) {
        for (int c = 0; c < 3; ++c) {
          const int component = png.palette[j][std::size_t(c)];
          levels[j][std::size_t(c)] = NearestLevel(component);
          if (snapped < 0 && !IsLevelColour(component)) snapped = static_cast<int>(j);
        }
      }
      if (snapped >= 0) {
        const auto& rgb = png.palette[std::size_t(snapped)];
        report.warnings.push_back(
            Shown(file) + ": palette " + std::to_string(report.palettes) + ": colour " +
            std::to_string(snapped) + " (" + std::to_string(rgb[0]) + ", " +
            std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) +
            ") and maybe others are not level colours (0 or level x 16 + 15); snapped to the "
            "nearest levels");
      }
    } else if (value.is_array()) {
      if (value.size() > 16) Bad(where, "a palette holds at most 16 colours");
      for (std::size_t j = 0; j < value.size(); ++j) {
        const Json& e = value[j];
        const std::string at = where + "[" + std::to_string(j) + "]";
        if (!e.is_array() || e.size() != 3) Bad(at, "must be [red, green, blue] levels 0 to 15");
        for (std::size_t c = 0; c < 3; ++c) {
          if (!e[c].is_number_integer() || e[c].get<long>() < 0 || e[c].get<long>() > 15) {
            Bad(at, "levels must be whole numbers 0 to 15");
          }
          levels[j][c] = e[c].get<int>();
        }
      }
    } else {
      Bad(where, "must name a PNG file or list [red, green, blue] levels");
    }
    Bytes& a = CurrentArchive();
    a.push_back(0);
    a.insert(a.end(), 16, 0);
    for (const auto& colour : levels) {
      for (int c : colour) a.push_back(static_cast<std::uint8_t>(c));
    }
    ++report.palettes;
  }

  void AddImage(const Fields& f, const std::string& where) {
    if (report.images >= kMaxImages) Bad(where, "more than 4096 images");
    const std::string file = f.String("image");
    const std::string shown = Shown(file);
    IndexedPng png = ReadPng(file, f.Where("image"));
    const long x = f.Integer("x", 0, 79, 0);
    const long y = f.Integer("y", 0, 479, 0);

    std::array<bool, 256> transparent{};
    if (f.Has("transparent")) {
      transparent[static_cast<std::size_t>(f.Integer("transparent", 0, 255, 0))] = true;
    } else {
      for (std::size_t i = 0; i < 256; ++i) transparent[i] = png.alpha[i] == 0;
    }
    std::vector<std::uint8_t> pixels(png.indices.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::uint8_t index = png.indices[i];
      if (transparent[index]) {
        pixels[i] = kEncoderTransparent;
      } else if (index > 15) {
        const std::size_t px = i % std::size_t(png.width), py = i / std::size_t(png.width);
        Bad(shown, "has more than 16 colours: pixel (" + std::to_string(px) + ", " +
                       std::to_string(py) + ") uses colour index " + std::to_string(index));
      } else {
        pixels[i] = index;
      }
    }
    if (png.width % 8 != 0) {
      Bad(shown, "its width of " + std::to_string(png.width) + " pixels is not a multiple of 8");
    }
    std::string name;
    if (f.Has("name")) {
      name = f.String("name");
    } else {
      name = DefaultImageName(file, report.images);
    }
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
    const std::size_t field = name.size() <= 15 ? 16 : 32;
    a.push_back(field == 16 ? 1 : 2);
    PutField(a, name, field);
    PutU16(a, static_cast<unsigned>(x));
    PutU16(a, static_cast<unsigned>(y));
    PutU16(a, static_cast<unsigned>(x + png.width / 8 - 1));
    PutU16(a, static_cast<unsigned>(y + png.height - 1));
    PutU16(a, static_cast<unsigned>(code.size()));
    a.insert(a.end(), code.begin(), code.end());
    ++report.images;
    report.image_code_bytes += code.size();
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
    const std::size_t length_at = sound_archive.size();
    PutU32(sound_archive, 0);
    const std::size_t data_at = sound_archive.size();
    Bytes& data = sound_archive;
    auto reserve = [&](std::uint64_t samples) {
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
            too_long = true;
            return;
          }
          if (encoder) {
            encoder->Push(ToAdpcmTarget(sample));
          } else {
            data.push_back(ToSigned8(sample));
          }
        },
        reason, reserve);
    if (encoder) encoder->Finish();
    switch (result) {
      case SoundResult::kOk:
        break;
      case SoundResult::kUnreadable:
        Unreadable(shown, reason);
      case SoundResult::kInvalid:
        Bad(shown, reason);
    }
    if (too_long) {
      Bad(shown, "is too long: at " + std::to_string(rate) + " Hz it takes more than the " +
                     std::to_string(kMaxSoundRecordBytes) + " bytes a sound record may");
    }
    const std::uint32_t length = static_cast<std::uint32_t>(data.size() - data_at);
    for (int b = 0; b < 4; ++b) data[length_at + std::size_t(b)] = std::uint8_t(length >> (8 * b));
    ++report.sounds;
  }
};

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

void Build(const std::string& source_dir, Bytes& out, PackReport& report) {
  Packer p{fs::path(source_dir), {}, report, {}, {}, {}, {}};
  const fs::path json_path = p.dir / "presentation.json";
  p.json_name = json_path.string();
  const std::string& jn = p.json_name;
  if (!fs::is_directory(p.dir)) Unreadable(source_dir, "is not a directory");
  const std::string json_text =
      ReadTextFile(CheckedSource(p.dir, "presentation.json", jn, kMaxJsonBytes), jn);
  Json root;
  try {
    root = Json::parse(json_text);
  } catch (const Json::parse_error& e) {
    Bad(jn, std::string("is not valid JSON: ") + e.what());
  }
  const Fields top(root, jn,
                   {"first_number", "time_scale", "mark_number", "blocks", "script", "graphics",
                    "sounds", "comment"});

  // Header and script.
  HeaderText header;
  header.first_number = top.Number("first_number", "1", false);
  header.time_scale = top.Number("time_scale", "1", true, true);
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
  const std::size_t text_length = 4 + header_text->size() + script.size();
  if (text_length > kMaxTextLength) {
    Bad(top.Has("script") ? p.Shown(top.String("script")) : jn,
        "the header and script take " + std::to_string(text_length) +
            " bytes with the \"TOLP\" mark, more than the 65535 the text length can count");
  }

  // Graphics records in file order.
  if (top.Has("graphics")) {
    const Json& records = top.Get("graphics");
    if (!records.is_array()) Bad(top.Where("graphics"), "must be a list of records");
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string where = jn + ": graphics[" + std::to_string(i) + "]";
      const Json& r = records[i];
      if (r.is_object() && r.contains("palette")) {
        const Fields f(r, where, {"palette", "comment"});
        p.AddPalette(f.Get("palette"), where + ".palette");
      } else if (r.is_object() && r.contains("image")) {
        const Fields f(r, where, {"image", "x", "y", "transparent", "name", "comment"});
        p.AddImage(f, where);
      } else if (r.is_object() && r.contains("new_archive")) {
        const Fields f(r, where, {"new_archive", "comment"});
        if (f.Get("new_archive") != true) Bad(f.Where("new_archive"), "must be true");
        p.NewArchive();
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
  std::size_t total = 14 + header_text->size() + script.size() + 4 + p.sound_archive.size() + 1;
  for (const Bytes& a : p.graphics_archives) total += 4 + a.size();
  out.reserve(total);
  out.insert(out.end(), {'T', 'L', 'P'});
  out.insert(out.end(), 5, 0);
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
    p.sound_archive.push_back(0x80);  // end record
    chunk(p.sound_archive);
  }
  report.graphics_archives = static_cast<int>(p.graphics_archives.size());
  report.file_bytes = out.size();
  if (report.images > 0 && report.palettes == 0) {
    report.warnings.push_back(jn +
                              ": the file has images but no palette record; until a script sets "
                              "palette entries itself they show black");
  }
}

}  // namespace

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
    if (std::abs(value - component) < std::abs(best_value - component)) best = level;
  }
  return best;
}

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
  for (const std::string& w : report.warnings) Warn("%s", w.c_str());
  std::string reason;
  if (!WriteFileAtomically(output, bytes, &reason)) {
    Say("%s: %s", output.c_str(), reason.c_str());
    return kExitIo;
  }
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
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Say("standard output: cannot write: %s (%s was written)", std::strerror(errno), output.c_str());
    std::clearerr(stdout);
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
