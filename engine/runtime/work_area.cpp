// Creating a work area.
#include "engine/runtime/work_area.h"

namespace tolp {

std::unique_ptr<WorkArea> CreateWorkArea() { return std::make_unique<WorkArea>(); }

}  // namespace tolp
