// The costly presentations of hostile_files.h.
#include "tests/support/hostile_files.h"

#include "tests/support/graphics_archive_builder.h"

namespace tolp::testing {

// Builds inputs whose drawing or scanning work grows with the caller's count. Each empty image
// record takes 27 bytes (type, 16-byte name, five 16-bit fields), so 4,096 of them take 110,592.
Bytes ManyFullCanvasImages(int count) {
  GraphicsArchiveBuilder archive;
  for (int i = 0; i < count; ++i) archive.Image(0, 0, 79, 479, std::vector<std::uint8_t>{});
  // [N d@1 +@1,1 ] draws image 0, 1, ... N - 1.
  const std::string script = "[" + std::to_string(count) + " d@1 +@1,1 ] \\";
  return PresentationBuilder().Script(script).Chunk(archive.Build()).Build();
}

// The size counts only the filler, not the condition or braces.
std::string LongBlockSkip(std::size_t bytes) { return "{=0,1" + std::string(bytes, 'x') + "} \\"; }

std::string LongDesignatorRun(std::size_t designators) {
  return "=@1,k" + std::string(designators, 'S') + " \\";
}

}  // namespace tolp::testing
