// Fuzz target: pack's reading of presentation.json. The input is presentation.json itself, in a
// source folder that holds a picture, a sound and a script it may name; the packer must either
// build a file that loads (it checks its own output) or refuse with exit code 2 or 3.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tolp/exit_codes.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/png_writer.h"

namespace {

std::filesystem::path g_dir;

bool WriteBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// A mono 16-bit WAV of `samples` samples at 8,000 Hz, byte by byte.
std::vector<std::uint8_t> SmallWav(std::uint32_t samples) {
  std::vector<std::uint8_t> wav;
  const auto text = [&](const char* s) { wav.insert(wav.end(), s, s + 4); };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&](unsigned v) {
    wav.push_back(static_cast<std::uint8_t>(v));
    wav.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  text("RIFF");
  u32(36 + 2 * samples);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  text("data");
  u32(2 * samples);
  for (std::uint32_t i = 0; i < samples; ++i) u16((i * 2654435761u) >> 20);
  return wav;
}

// The sources presentation.json may name: pic.png (16 x 2, all 16 colours, level colours),
// sound.wav, script.txt; made once for the process.
void MakeSources() {
  char pattern[] = "/tmp/tolp-pack-json-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_dir = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  tolp::tool::IndexedPngFormat format;
  format.bit_depth = 4;
  for (int i = 0; i < 16; ++i) {
    const auto level = static_cast<std::uint8_t>(i == 0 ? 0 : i * 16 + 15);
    format.palette.push_back({level, static_cast<std::uint8_t>(255 - level), level});
  }
  std::vector<std::uint8_t> indices(32);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i % 16);
  std::vector<std::uint8_t> png;
  std::string error;
  if (!tolp::tool::EncodeIndexedPng(indices.data(), 16, 2, 16, 1, format, png, &error)) {
    std::abort();
  }
  const std::vector<std::uint8_t> wav = SmallWav(400);
  const std::string script = "pal0 d0 pcx0. t5 \\\r\n";
  if (!WriteBytes(g_dir / "pic.png", png.data(), png.size()) ||
      !WriteBytes(g_dir / "sound.wav", wav.data(), wav.size()) ||
      !WriteBytes(g_dir / "script.txt", script.data(), script.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_dir.empty()) MakeSources();
  if (!WriteBytes(g_dir / "presentation.json", data, size)) std::abort();
  std::vector<std::uint8_t> out;
  tolp::tool::PackReport report;
  tolp::tool::PackError error;
  if (tolp::tool::BuildPresentation(g_dir.string(), out, report, error)) {
    // The packer has loaded its own output; it is never empty.
    if (out.size() < 14) std::abort();
    return 0;
  }
  if (error.exit_code != tolp::tool::kExitBadPresentation &&
      error.exit_code != tolp::tool::kExitIo) {
    std::fprintf(stderr, "pack: exit %d: %s\n", error.exit_code, error.message.c_str());
    std::abort();
  }
  return 0;
}
