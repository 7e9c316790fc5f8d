// Building a presentation file in memory from a source directory (the work of `tolp pack`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tolp/adpcm_encoder.h"
#include "tools/tolp/graphics_encoder.h"

namespace tolp::tool {

/// Why packing failed: the exit code (2 bad sources, 3 unreadable or unwritable files) and a
/// message that names the file and the reason.
struct PackError {
  int exit_code = 0;
  std::string message;
};

/// What went into the file, for the summary line and the tests.
struct PackReport {
  int images = 0;
  int palettes = 0;
  int sounds = 0;
  int graphics_archives = 0;
  std::size_t image_code_bytes = 0;  // code streams of all images
  std::size_t image_raw_bytes = 0;   // the same images at 4 bits per pixel
  std::size_t file_bytes = 0;
  std::vector<std::string> warnings;
};

/// Reads `source_dir`/presentation.json and the files it names and builds the presentation
/// file into `out`. Returns false with `error` filled when a source is bad or unreadable.
bool BuildPresentation(const std::string& source_dir, std::vector<std::uint8_t>& out,
                       PackReport& report, PackError& error);

/// Loads a packed file as the engine would (without running it). Returns false with the
/// loader's reason and offset in `error` when it would not load.
bool CheckPackedFile(const std::vector<std::uint8_t>& bytes, std::string& error);

/// The nearest 4-bit palette level of an 8-bit colour component (levels read back as 0 or
/// level x 16 + 15).
int NearestLevel(int component);

}  // namespace tolp::tool
