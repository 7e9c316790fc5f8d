// Variables and arithmetic statements, and statements that read values and store nothing.
#include "engine/runtime/statements.h"

namespace tolp::statements {

void Arithmetic(WorkArea&, std::uint8_t) {}
void IgnoredE(WorkArea&) {}
void IgnoredPm(WorkArea&) {}

}  // namespace tolp::statements
