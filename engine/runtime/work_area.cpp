// Creating a work area, and the platform it runs on.
#include "engine/runtime/work_area.h"

namespace tolp {

std::unique_ptr<WorkArea> CreateWorkArea() { return std::make_unique<WorkArea>(); }

kernel::Platform RunPlatform(const WorkArea& wa) {
  const kernel::Platform& base = kernel::CurrentPlatform();
  const kernel::Platform& own = wa.platform;
  return kernel::Platform{own.clock ? own.clock : base.clock, own.audio ? own.audio : base.audio,
                          own.beeper ? own.beeper : base.beeper,
                          own.error_log ? own.error_log : base.error_log,
                          own.options ? own.options : base.options};
}

}  // namespace tolp
