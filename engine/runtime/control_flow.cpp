// Control flow: labels, jumps, calls, returns, loops, blocks and the halt statement.
#include "engine/runtime/loader.h"
#include "engine/runtime/statements.h"

namespace tolp::statements {

void Label(WorkArea&) {}
void LoopOpen(WorkArea&) {}
void LoopClose(WorkArea&) {}
void BlockOpen(WorkArea&) {}
void BlockEnd(WorkArea&) {}
void Jump(WorkArea&) {}
void Call(WorkArea&) {}
void Return(WorkArea&) {}
void Halt(WorkArea& wa) { wa.interp.halted = 1; }

}  // namespace tolp::statements

namespace tolp {
void BuildLabelTable(WorkArea&) {}
}  // namespace tolp
