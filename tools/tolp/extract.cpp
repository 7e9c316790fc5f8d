// `tolp extract`: the images, palettes, sounds and script of a presentation as the sources that
// `tolp pack` takes back (presentation.json, script.txt, images/NNNN.png, sounds/NNNN.wav).
#include "tools/tolp/extract.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "engine/graphics/image_cache.h"
#include "engine/graphics/palette.h"
#include "engine/kernel/byte_order.h"
#include "engine/sound/sound_table.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/json_text.h"
#include "tools/tolp/pack_text.h"
#include "tools/tolp/png_writer.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/shift_jis.h"
#include "tools/tolp/signal_catcher.h"
#include "tools/tolp/tool_messages.h"
#include "tools/tolp/wav_writer.h"

namespace tolp::tool {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kMaxReportedBadBytes = 20;
// HeaderBlocks starts splitting the header into lines here; the first line found is the numbers
// line.
constexpr std::uint64_t kHeaderTextOffset = 14;
// Stands in for a rate field below 1000 and for a sound that has no record.
constexpr int kDefaultRateHz = 15600;

bool CreateDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // create_directories returns false for a directory that already exists, so success is judged by
  // the error code and by what is at the path.
  if (ec || !std::filesystem::is_directory(path)) {
    Say("%s: cannot create directory: %s", path.c_str(),
        ec ? ec.message().c_str() : "Not a directory");
    return false;
  }
  return true;
}

// Passes the result through, so that a caller can write, report and test in one expression. The
// error comes by reference and is read in the body, after the write among the arguments has filled
// it.
bool ReportWrite(bool ok, const std::string& path, const std::string& error) {
  if (!ok) Say("%s: cannot write: %s", path.c_str(), error.c_str());
  return ok;
}

/// The level a stored component came from: c = level x 16 + 15, or 0 for level 0.
std::int32_t ComponentToLevel(std::int32_t c) { return c <= 0 ? 0 : (c - 15) / 16; }

std::uint8_t LowByte(std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

/// The text of a name field up to its first zero byte, when it is printable ASCII.
bool FieldName(const std::uint8_t* field, std::size_t size, std::string& name, bool& free_bytes) {
  std::size_t n = 0;
  while (n < size && field[n]) ++n;
  // Set when the name ends early and something other than zero follows it: a 16-byte field with
  // "a.mag", a zero and then "xyz" gives the name "a.mag" and true. A name that fills the field
  // leaves no free bytes.
  free_bytes = n < size && !AllZero(field + n, size - n);
  name.assign(reinterpret_cast<const char*>(field), n);
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. The name stays set even when the result is false.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

/// What a file holds that the sources cannot say, collected for one report at the end.
class Notes {
 public:
  explicit Notes(std::string file) : file_(std::move(file)) {}
  /// Something that changes how the packed sources play.
  void Add(const std::string& text) { Put(text, true); }
  /// Bytes the engine does not read, which the sources do not keep.
  void Bytes(const std::string& text) { Put(text, false); }
  void Print() const {
    for (const auto& [text, plays] : notes_) {
      Warn("%s: %s: %s", file_.c_str(), plays ? "does not come back exactly" : "not kept",
           text.c_str());
    }
  }

 private:
  void Put(const std::string& text, bool plays) {
    for (const auto& note : notes_) {
      // Callers add notes inside loops over records and colours; the same text is kept once, with
      // the kind it was first given.
      if (note.first == text) return;
    }
    notes_.emplace_back(text, plays);
  }
  std::string file_;
  std::vector<std::pair<std::string, bool>> notes_;
};

/// The graphics records of every "AK5" chunk in file order, as presentation.json lists them.
OrderedJson GraphicsRecords(const WorkArea& wa, Notes& notes) {
  OrderedJson records = OrderedJson::array();
  const std::uint8_t* data = wa.file.script_text.get();
  const std::uint64_t file_end = wa.file.script_length;
  std::uint32_t image = 0;
  bool first_archive = true;
  for (const ChunkInfo& chunk : ListChunks(wa)) {
    if (chunk.type != 'A') continue;
    const std::uint64_t start = chunk.offset + 4;
    const std::uint64_t end = std::min<std::uint64_t>(start + chunk.length, file_end);
    if (!first_archive) records.push_back({{"new_archive", true}});
    first_archive = false;
    if (end < start + 40) continue;
    if (!AllZero(data + start + 3, 37)) notes.Bytes("bytes in the header of a graphics archive");
    std::uint64_t pos = start + 40;
    while (pos < end) {
      const std::uint8_t type = data[pos];
      if (type == 0) {
        if (pos + 65 > end) break;
        if (!AllZero(data + pos + 1, 16)) notes.Bytes("the free bytes of palette records");
        OrderedJson colours = OrderedJson::array();
        for (int j = 0; j < graphics::kPaletteSize; ++j) {
          OrderedJson rgb = OrderedJson::array();
          for (int c = 0; c < 3; ++c) {
            // The stored byte, whatever it is: pack takes 0 to 255 and stores it back.
            rgb.push_back(int{data[pos + 17 + 3 * std::size_t(j) + std::size_t(c)]});
          }
          colours.push_back(std::move(rgb));
        }
        records.push_back({{"palette", std::move(colours)}});
        pos += 65;
      } else if (type <= 4) {
        const std::size_t field = (type == 1 || type == 3) ? 16 : 32;
        if (pos + 1 + field + 10 > end) break;
        const std::uint8_t* f = data + pos + 1 + field;
        const std::uint32_t code_length = kernel::ReadU16(f + 8);
        OrderedJson record;
        char name[32];
        std::snprintf(name, sizeof name, "images/%04u.png", image);
        record["image"] = name;
        const graphics::ImageEntry* e =
            image < wa.graphics.images.image_count ? &wa.graphics.images.images[image] : nullptr;
        const bool placeable = e && e->left / 8 <= 79 && e->top <= 479 && e->right <= 639 &&
                               e->bottom <= 479 && (e->pixels || e->on_demand);
        if (!placeable) notes.Add("image " + std::to_string(image) + " lies outside the canvas");
        record["x"] = placeable ? e->left / 8 : 0;
        record["y"] = placeable ? e->top : 0;
        std::string text;
        bool free_bytes = false;
        const bool usable = FieldName(data + pos + 1, field, text, free_bytes);
        if (free_bytes) notes.Bytes("bytes behind the names of image records");
        if (type > 2) notes.Bytes("image record types 3 and 4 (written as 1 and 2)");
        if (usable && text.size() >= 4 && text.size() <= 31 &&
            text.compare(text.size() - 4, 4, ".mag") == 0) {
          record["name"] = text;
          if ((text.size() <= 15) != (field == 16))
            notes.Bytes("the name field sizes of image records");
        } else {
          notes.Bytes("image names that are not printable ASCII ending in \".mag\"");
        }
        records.push_back(std::move(record));
        ++image;
        pos += 1 + field + 10 + code_length;
      } else {
        // Resynchronisation, as the loader does it: on to ".mag" and a zero byte, then back to
        // the nearest byte of 5 or less.
        notes.Bytes("bytes between graphics records, which the loader skips");
        std::uint64_t q = pos + 1;
        while (q + 5 <= end && std::memcmp(data + q, ".mag\0", 5) != 0) ++q;
        if (q + 5 > end) break;
        while (q > pos + 1 && data[q] > 5) --q;
        pos = q;
      }
    }
  }
  return records;
}

/// Name and rate fields of the sound records in sound-number order.
struct SoundRecordInfo {
  // The defaults also serve for a sound that the table holds but for which no record was found.
  std::string name;
  bool name_usable = true;
  int rate_hz = kDefaultRateHz;
  bool adpcm = false;
};

std::vector<SoundRecordInfo> SoundRecords(const WorkArea& wa, Notes& notes) {
  std::vector<SoundRecordInfo> list;
  const std::uint8_t* data = wa.file.script_text.get();
  for (const SoundArchivePlace& archive : ListSoundArchives(wa)) {
    if (archive.end < archive.start + 40) continue;
    if (!AllZero(data + archive.start + 3, 37))
      notes.Bytes("bytes in the header of a sound archive");
    for (const SoundRecordPlace& r : archive.records) {
      // Where a record's header is cut off, the records after it in this archive cannot be read
      // either; the next archive is still visited.
      if (!r.header_whole) break;
      const std::uint8_t* record = data + r.offset;
      SoundRecordInfo info;
      info.adpcm = (r.type & 0x01) != 0;
      // Bit 0 alone tells ADPCM from raw samples; bits 1 to 6 are reported when set, so a type of
      // 0x03 is ADPCM with a note.
      if ((r.type & 0x7E) != 0) notes.Bytes("the unused bits of sound record types");
      bool free_bytes = false;
      info.name_usable = FieldName(record + 1, 16, info.name, free_bytes);
      if (free_bytes) notes.Bytes("bytes behind the names of sound records");
      if (!info.name_usable) notes.Bytes("sound names that are not printable ASCII");
      // The rate follows the type byte and the 16-byte name, hence offset 17.
      const int rate = static_cast<int>(kernel::ReadU16(record + 17));
      if (rate >= 1000) {
        info.rate_hz = rate;
      } else {
        notes.Bytes(
            "sound rate fields below 1000 (written as 15600; the engine does not read them)");
      }
      // Added even when the name or rate is unusable, because the place in the list is the sound
      // number.
      list.push_back(info);
    }
  }
  return list;
}

/// The header's three free-text blocks, read as the header check walks them.
OrderedJson HeaderBlocks(const WorkArea& wa, std::size_t text_end, Notes& notes) {
  const std::uint8_t* d = wa.file.script_text.get();
  // The header ends where the script starts, but no later than the chunk data.
  const std::size_t end = std::min<std::size_t>(wa.file.script_start, text_end);
  std::vector<std::string> lines;
  std::size_t p = kHeaderTextOffset;
  while (p < end) {
    std::size_t q = p;
    while (q < end && d[q] != 13 && d[q] != 10) ++q;
    lines.emplace_back(reinterpret_cast<const char*>(d + p), q - p);
    // A carriage return and line feed count as one line end; either one alone also ends a line.
    if (q < end && d[q] == 13 && q + 1 < end && d[q + 1] == 10) ++q;
    p = q + 1;
  }
  OrderedJson blocks = OrderedJson::array();
  OrderedJson block = OrderedJson::array();
  std::size_t i = 1;  // after the numbers line
  // An empty line right behind the numbers line belongs to its line end.
  for (; i < lines.size() && blocks.size() < 3; ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line[0] == '.') {
      // A line that starts with a dot closes the block collected so far. The moved-from value has
      // to be replaced by a new array before the next line is added.
      blocks.push_back(std::move(block));
      block = OrderedJson::array();
      if (blocks.size() == 2 && line.size() > 1) {
        if (line[1] == '.') {
          // Two dots close the second block and stand for an empty third, which ends the loop. The
          // lines "A", ".", "B", ".." give A, B and an empty block, and the empty one is then
          // dropped below.
          blocks.push_back(OrderedJson::array());
        } else {
          notes.Bytes("text behind the second mark of the header");
        }
      }
      continue;
    }
    ShiftJisConversion text =
        ShiftJisToUtf8(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    if (!text.bad_offsets.empty()) notes.Bytes("header text that is not Shift-JIS");
    block.push_back(text.utf8);
  }
  while (!blocks.empty() && blocks.back().empty()) blocks.erase(blocks.size() - 1);
  // Empty blocks have been removed from the end only; one in front of a filled block stays, so
  // that the later one keeps its place.
  return blocks;
}

OrderedJson HeaderNumber(double v, Notes& notes, const char* what, bool positive) {
  // Zero passes for the first number but not for the time scale, which must be positive. Infinite
  // values and NaN have no form in JSON and are replaced as well.
  if (!std::isfinite(v) || v < 0 || (positive && v <= 0)) {
    if (positive) {
      notes.Add(std::string("the header's ") + what + " (written as 1)");
    } else {
      notes.Bytes(std::string("the header's ") + what + " (written as 1)");
    }
    return 1;
  }
  // A whole number below 2^32 becomes a JSON integer, so 1 is written as 1 and not 1.0; a value
  // such as 1.5 stays a floating-point number.
  if (v == std::floor(v) && v < 4294967296.0) return static_cast<std::uint64_t>(v);
  return v;
}

}  // namespace

namespace {

// "images/0012.png": `folder`, a slash, four or more digits and `extension`.
bool IsNumberedFile(const std::string& path, std::string_view folder, std::string_view extension) {
  if (path.size() < folder.size() + 1 + 4 + extension.size() || !path.starts_with(folder) ||
      path[folder.size()] != '/' || !path.ends_with(extension)) {
    return false;
  }
  const std::size_t first = folder.size() + 1;
  const std::size_t end = path.size() - extension.size();
  for (std::size_t i = first; i < end; ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
  }
  return true;
}

// What extract writes in its directory, by name and kind (what --force may replace).
bool IsExtractOutput(const std::string& path, bool directory) {
  if (directory) return path == "images" || path == "sounds";
  return path == "palettes.json" || path == "script.txt" || path == "presentation.json" ||
         IsNumberedFile(path, "images", ".png") || IsNumberedFile(path, "sounds", ".wav");
}

const OutputShape& ExtractOutput() {
  static const OutputShape shape{
      &IsExtractOutput, {"presentation.json", "script.txt", "palettes.json", "images", "sounds"}};
  return shape;
}

}  // namespace

int RunExtract(const std::string& file, const std::string& out_dir, int palette, bool force) {
  // An interrupt or termination stops the extraction between two files; the temporary file of
  // the one being written is gone by then, and the signal is raised again with its default action.
  SignalCatcher signals;
  std::unique_ptr<WorkArea> wa;
  if (const int code = LoadForTool(file, wa); code != kExitOk) return code;
  const graphics::PaletteState& palettes = wa->graphics.palettes;
  if (palette < 0 || palette >= graphics::kMaxPalettes ||
      (palettes.palette_count > 0 &&
       static_cast<std::uint32_t>(palette) >= palettes.palette_count)) {
    Say("--palette %d: the file stores %u palette(s)", palette, palettes.palette_count);
    return kExitUsage;
  }
  // Everything is written into a directory beside DIR that takes its place at the end: DIR holds
  // a whole extract or nothing of this one.
  AtomicDirectory out(out_dir);
  std::string prepare_error;
  if (!out.Prepare(force, ExtractOutput(), &prepare_error)) {
    Say("%s", prepare_error.c_str());
    return kExitIo;
  }
  const std::string& dir = out.temp_path();
  const std::string images_dir = dir + "/images";
  const std::string sounds_dir = dir + "/sounds";
  if (!CreateDirectory(images_dir) || !CreateDirectory(sounds_dir)) return kExitIo;
  std::string error;
  Notes notes(file);

  // Images: the colour indices unchanged; 0-15 coloured by the chosen palette, 255 transparent.
  IndexedPngFormat format;
  format.palette.assign(256, Rgb{0, 0, 0});
  for (int j = 0; j < graphics::kPaletteSize; ++j) {
    const graphics::PaletteEntry& e = palettes.palettes[palette][j];
    format.palette[j] = {LowByte(e.red), LowByte(e.green), LowByte(e.blue)};
  }
  format.alpha.assign(256, 255);
  format.alpha[graphics::kTransparent] = 0;
  // Pack reads a picture by its colours; where those cannot name its indices (no palette, a
  // colour twice in the palette, a level above 15), presentation.json marks it to be read by index.
  bool by_index = palettes.palette_count == 0;
  for (int j = 0; j < graphics::kPaletteSize; ++j) {
    const graphics::PaletteEntry& e = palettes.palettes[palette][j];
    by_index =
        by_index || e.red > 255 || e.green > 255 || e.blue > 255 ||
        std::count(format.palette.begin(), format.palette.begin() + 16, format.palette[j]) > 1;
  }
  std::vector<std::uint8_t> png;
  // One image at a time: each is decoded, written and dropped before the next.
  auto& table = wa->graphics.images;
  for (std::uint32_t i = 0; i < table.image_count && i < graphics::kMaxImages; ++i) {
    if (SignalCatcher::caught()) return kExitIo;
    const graphics::ImageEntry& e = table.images[i];
    const std::uint8_t* pixels = graphics::ImagePixels(table, i);
    const int width = e.right - e.left + 1;
    const int height = e.bottom - e.top + 1;
    char name[32];
    std::snprintf(name, sizeof name, "/%04u.png", i);
    const std::string path = images_dir + name;
    if (!pixels || width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) != e.size) {
      // A transparent group stands in, so that the images after it keep their numbers.
      static const std::uint8_t kEmpty[8] = {255, 255, 255, 255, 255, 255, 255, 255};
      Warn("%s: image %u has no pixels; written as one transparent group", file.c_str(), i);
      notes.Add("image " + std::to_string(i) + ", which has no pixels");
      if (!EncodeIndexedPng(kEmpty, 8, 1, 8, 1, format, png, &error) ||
          !WriteFileAtomically(path, png, &error)) {
        ReportWrite(false, path, error);
        return kExitIo;
      }
      continue;
    }
    const bool encoded = EncodeIndexedPng(pixels, width, height, width, 1, format, png, &error);
    graphics::DropDecodedPixels(table, i);
    if (!encoded || !WriteFileAtomically(path, png, &error)) {
      ReportWrite(false, path, error);
      return kExitIo;
    }
  }

  // Palettes: levels and colours of every stored palette.
  OrderedJson list = OrderedJson::array();
  for (std::uint32_t n = 0; n < palettes.palette_count && n < graphics::kMaxPalettes; ++n) {
    OrderedJson colours = OrderedJson::array();
    for (int j = 0; j < graphics::kPaletteSize; ++j) {
      const graphics::PaletteEntry& e = palettes.palettes[n][j];
      colours.push_back(
          {{"index", j},
           {"levels",
            {ComponentToLevel(e.red), ComponentToLevel(e.green), ComponentToLevel(e.blue)}},
           {"rgb", {LowByte(e.red), LowByte(e.green), LowByte(e.blue)}}});
    }
    list.push_back({{"palette", n}, {"colours", std::move(colours)}});
  }
  const std::string palettes_path = dir + "/palettes.json";
  if (!ReportWrite(WriteFileAtomically(palettes_path, DumpJson(list, 2) + "\n", &error),
                   palettes_path, error)) {
    return kExitIo;
  }

  // Sounds: 8-bit samples as the sound table holds them (ADPCM sounds decoded), at the rate
  // their record names.
  const std::vector<SoundRecordInfo> records = SoundRecords(*wa, notes);
  OrderedJson sounds = OrderedJson::array();
  int adpcm_sounds = 0;
  for (std::int32_t n = 0; n <= wa->sound.last_sound && n < sound::kMaxSounds; ++n) {
    if (SignalCatcher::caught()) return kExitIo;
    const sound::SoundEntry& s = wa->sound.sounds[n];
    const SoundRecordInfo info =
        static_cast<std::size_t>(n) < records.size() ? records[std::size_t(n)] : SoundRecordInfo{};
    char name[32];
    std::snprintf(name, sizeof name, "sounds/%04d.wav", n);
    const std::string path = dir + "/" + name;
    const std::uint8_t* samples = sound::SoundSamples(s);
    if (!ReportWrite(WriteWav8(path, samples, samples ? s.length : 0, info.rate_hz, &error), path,
                     error)) {
      return kExitIo;
    }
    OrderedJson record = {{"file", name}, {"format", "raw"}, {"rate", info.rate_hz}};
    if (info.name_usable) record["name"] = info.name;
    if (info.adpcm) {
      ++adpcm_sounds;
      // The same samples in a raw record: exact, at twice the bytes.
      record["comment"] = "an ADPCM sound, kept as its decoded samples";
    }
    sounds.push_back(std::move(record));
  }

  // Script text: the script alone, from its start to the first chunk, as UTF-8.
  const std::uint64_t size = wa->file.script_length;
  const std::uint64_t text_end = std::min<std::uint64_t>(wa->file.chunk_start, size);
  const std::uint64_t text_begin = std::min<std::uint64_t>(wa->file.script_start, text_end);
  if (wa->file.script_start > text_end) notes.Add("a script that begins inside the chunk data");
  ShiftJisConversion text =
      ShiftJisToUtf8(wa->file.script_text.get() + text_begin, text_end - text_begin, text_begin);
  for (std::size_t i = 0; i < text.bad_offsets.size() && i < kMaxReportedBadBytes; ++i) {
    const std::uint64_t offset = text.bad_offsets[i];
    Warn("%s: byte 0x%02X at offset %llu is not Shift-JIS; written as U+FFFD", file.c_str(),
         wa->file.script_text[offset], static_cast<unsigned long long>(offset));
  }
  if (text.bad_offsets.size() > kMaxReportedBadBytes) {
    Warn("%s: %zu more bytes that are not Shift-JIS", file.c_str(),
         text.bad_offsets.size() - kMaxReportedBadBytes);
  }
  if (!text.bad_offsets.empty()) {
    notes.Add("script bytes that are not Shift-JIS");
  } else {
    TextError text_error;
    const std::optional<std::string> again = Utf8ToShiftJis(text.utf8, text_error);
    if (!again || again->size() != text_end - text_begin ||
        std::memcmp(again->data(), wa->file.script_text.get() + text_begin, again->size()) != 0) {
      notes.Add("script characters that come back as other Shift-JIS bytes");
    }
  }
  ScriptView view;
  view.data = wa->file.script_text.get();
  view.size = size;
  view.script_start = text_begin;
  view.text_end = text_end;
  for (const Finding& f : CheckScript(view, FileContents{})) {
    if (f.reaches_chunks) notes.Add("the script reaches into the chunk data: " + f.text);
  }
  const std::string script_path = dir + "/script.txt";
  if (!ReportWrite(WriteFileAtomically(script_path, text.utf8, &error), script_path, error)) {
    return kExitIo;
  }

  // presentation.json: the header, then the records.
  OrderedJson presentation;
  presentation["comment"] = "Written by tolp extract from " +
                            JsonText(std::filesystem::path(file).filename().string()) +
                            "; tolp pack takes it as it is.";
  presentation["first_number"] = HeaderNumber(wa->file.header_number, notes, "first number", false);
  presentation["time_scale"] = HeaderNumber(wa->file.time_scale, notes, "time scale", true);
  if (wa->file.header_mark_number >= 0) presentation["mark_number"] = wa->file.header_mark_number;
  const OrderedJson blocks = HeaderBlocks(*wa, text_end, notes);
  if (!blocks.empty()) presentation["blocks"] = blocks;
  presentation["script"] = "script.txt";
  OrderedJson graphics = GraphicsRecords(*wa, notes);
  for (OrderedJson& record : graphics) {
    if (by_index && record.contains("image")) record["by_index"] = true;
  }
  if (!graphics.empty()) presentation["graphics"] = graphics;
  if (!sounds.empty()) presentation["sounds"] = sounds;
  const std::string json_path = dir + "/presentation.json";
  if (!ReportWrite(WriteFileAtomically(json_path, DumpJson(presentation, 2) + "\n", &error),
                   json_path, error)) {
    return kExitIo;
  }
  if (SignalCatcher::caught()) return kExitIo;
  std::string commit_error;
  if (!out.Commit(&commit_error)) {
    Say("%s", commit_error.c_str());
    return kExitIo;
  }
  notes.Print();
  // One line of what was written, as pack gives one, naming what changed form.
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string changed;
  if (adpcm_sounds > 0) {
    changed = "; " + count(static_cast<std::size_t>(adpcm_sounds), "ADPCM sound", "ADPCM sounds") +
              " written back as raw records (the same samples, twice the bytes when packed)";
  }
  std::printf(
      "%s: %s, %s, %s, script.txt (%zu bytes)%s\n", out_dir.c_str(),
      count(std::min<std::uint32_t>(table.image_count, graphics::kMaxImages), "image", "images")
          .c_str(),
      count(std::min<std::uint32_t>(palettes.palette_count, graphics::kMaxPalettes), "palette",
            "palettes")
          .c_str(),
      count(sounds.size(), "sound", "sounds").c_str(), text.utf8.size(), changed.c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Say("standard output: cannot write: %s (%s was written)", std::strerror(errno),
        out_dir.c_str());
    std::clearerr(stdout);
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
