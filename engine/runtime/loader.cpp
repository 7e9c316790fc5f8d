// Loading a presentation file.
#include "engine/runtime/loader.h"

namespace tolp {

int LoadPresentation(WorkArea&) { return 0; }
int PreparePresentation(WorkArea&) { return 0; }
int PreparePresentationFromMemory(WorkArea&, std::unique_ptr<std::uint8_t[]>, std::size_t) {
  return 0;
}
int CheckHeader(WorkArea&) { return 0; }

}  // namespace tolp
