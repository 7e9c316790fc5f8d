// `tolp extract`.
#include "tools/tolp/extract.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "engine/graphics/image_cache.h"
#include "engine/graphics/palette.h"
#include "engine/sound/sound_table.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/png_writer.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/shift_jis.h"
#include "tools/tolp/wav_writer.h"

namespace tolp::tool {
namespace {

constexpr std::size_t kMaxReportedBadBytes = 20;
constexpr std::uint64_t kHeaderTextOffset = 14;

bool CreateDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec || !std::filesystem::is_directory(path)) {
    std::fprintf(stderr, "%s: cannot create directory: %s\n", path.c_str(),
                 ec ? ec.message().c_str() : "Not a directory");
    return false;
  }
  return true;
}

bool ReportWrite(bool ok, const std::string& path, const std::string& error) {
  if (!ok) std::fprintf(stderr, "%s: cannot write: %s\n", path.c_str(), error.c_str());
  return ok;
}

/// The level a stored component came from: c = level x 16 + 15, or 0 for level 0.
std::int32_t ComponentToLevel(std::int32_t c) { return c <= 0 ? 0 : (c - 15) / 16; }

std::uint8_t LowByte(std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

int RunExtract(const std::string& file, const std::string& dir, int palette) {
  std::unique_ptr<WorkArea> wa;
  if (const int code = LoadForTool(file, wa); code != kExitOk) return code;
  const graphics::PaletteState& palettes = wa->graphics.palettes;
  if (palette < 0 || palette >= graphics::kMaxPalettes ||
      (palettes.palette_count > 0 &&
       static_cast<std::uint32_t>(palette) >= palettes.palette_count)) {
    std::fprintf(stderr, "tolp extract: --palette %d: the file stores %u palette(s)\n", palette,
                 palettes.palette_count);
    return kExitUsage;
  }
  const std::string images_dir = dir + "/images";
  const std::string sounds_dir = dir + "/sounds";
  if (!CreateDirectory(dir) || !CreateDirectory(images_dir) || !CreateDirectory(sounds_dir)) {
    return kExitIo;
  }
  std::string error;

  // Images: the colour indices unchanged; 0-15 coloured by the chosen palette, 255 transparent.
  IndexedPngFormat format;
  format.palette.assign(256, Rgb{0, 0, 0});
  for (int j = 0; j < graphics::kPaletteSize; ++j) {
    const graphics::PaletteEntry& e = palettes.palettes[palette][j];
    format.palette[j] = {LowByte(e.red), LowByte(e.green), LowByte(e.blue)};
  }
  format.alpha.assign(256, 255);
  format.alpha[graphics::kTransparent] = 0;
  std::vector<std::uint8_t> png;
  // One image at a time: each is decoded, written and dropped before the next.
  auto& table = wa->graphics.images;
  for (std::uint32_t i = 0; i < table.image_count && i < graphics::kMaxImages; ++i) {
    const graphics::ImageEntry& e = table.images[i];
    const std::uint8_t* pixels = graphics::ImagePixels(table, i);
    const int width = e.right - e.left + 1;
    const int height = e.bottom - e.top + 1;
    char name[32];
    std::snprintf(name, sizeof name, "/%04u.png", i);
    const std::string path = images_dir + name;
    if (!pixels || width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) != e.size) {
      std::fprintf(stderr, "%s: image %u has no pixels; not written\n", file.c_str(), i);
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
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::uint32_t n = 0; n < palettes.palette_count && n < graphics::kMaxPalettes; ++n) {
    nlohmann::ordered_json colours = nlohmann::ordered_json::array();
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
  if (!ReportWrite(WriteFileAtomically(palettes_path, list.dump(2) + "\n", &error), palettes_path,
                   error)) {
    return kExitIo;
  }

  // Sounds: 8-bit at the default rate.
  for (std::int32_t n = 0; n <= wa->sound.last_sound && n < sound::kMaxSounds; ++n) {
    const sound::SoundEntry& s = wa->sound.sounds[n];
    char name[32];
    std::snprintf(name, sizeof name, "/%03d.wav", n);
    const std::string path = sounds_dir + name;
    if (!ReportWrite(WriteWav8(path, s.data.get(), s.data ? s.length : 0,
                               sound::kDefaultSampleRateHz, &error),
                     path, error)) {
      return kExitIo;
    }
  }

  // Script text: the header and script as UTF-8, from offset 14 to the first chunk.
  const std::uint64_t size = wa->file.script_length;
  const std::uint64_t text_end = std::min<std::uint64_t>(wa->file.chunk_start, size);
  const std::uint64_t text_begin = std::min(kHeaderTextOffset, text_end);
  ShiftJisConversion text =
      ShiftJisToUtf8(wa->file.script_text.get() + text_begin, text_end - text_begin, text_begin);
  for (std::size_t i = 0; i < text.bad_offsets.size() && i < kMaxReportedBadBytes; ++i) {
    const std::uint64_t offset = text.bad_offsets[i];
    std::fprintf(stderr, "%s: byte 0x%02X at offset %llu is not Shift-JIS; written as U+FFFD\n",
                 file.c_str(), wa->file.script_text[offset],
                 static_cast<unsigned long long>(offset));
  }
  if (text.bad_offsets.size() > kMaxReportedBadBytes) {
    std::fprintf(stderr, "%s: %zu more bytes that are not Shift-JIS\n", file.c_str(),
                 text.bad_offsets.size() - kMaxReportedBadBytes);
  }
  const std::string script_path = dir + "/script.txt";
  if (!ReportWrite(WriteFileAtomically(script_path, text.utf8, &error), script_path, error)) {
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
