// Image placement.
#include "engine/graphics/image_placement.h"

namespace tolp::graphics {

void DrawImage(Pages&, const ImageTable&, std::int32_t, std::int32_t, std::int32_t) {}

}  // namespace tolp::graphics
