// The interpreter thread and run control.
#include "engine/runtime/interpreter.h"

namespace tolp {

bool InterpreterStep(WorkArea&, std::stop_token) { return false; }
void InterpreterThread(std::stop_token, WorkArea*) {}
int StartRun(WorkArea&) { return 0; }
void StopRun(WorkArea&) {}

}  // namespace tolp
