// The graphics archive loader and the plane-code decoder.
#include "engine/graphics/graphics_archive.h"

namespace tolp::graphics {

int LoadGraphicsArchive(GraphicsState&, const std::uint8_t*, std::size_t, kernel::LoadDiagnostic*,
                        std::uint64_t) {
  return 1;
}
void ReleaseImages(ImageTable& table) {
  for (ImageEntry& e : table.images) e.pixels.reset();
}

}  // namespace tolp::graphics
