// The process-wide exclusive section.
#include "engine/kernel/exclusive_section.h"

namespace tolp::kernel {

std::mutex& ExclusiveSection() {
  static std::mutex section;
  return section;
}

}  // namespace tolp::kernel
