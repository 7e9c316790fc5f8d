// Variables and arithmetic statements, and statements that read values and store nothing.
#include "engine/runtime/evaluator.h"
#include "engine/runtime/reader.h"
#include "engine/runtime/statements.h"

namespace tolp::statements {

// op x number s value, where x (one character, passed over by the dispatch) is usually "@":
//   "=@3,10" sets variable 3 to 10; "+@1,5" adds 5 to variable 1.
// The variable number is clamped to 0..255 and the result to -32768..32767. Division and
// remainder by 0 leave the variable as it is.
void Arithmetic(WorkArea& wa, std::uint8_t op) {
  std::int32_t index = EvalValue(wa);
  index = index < 0 ? 0 : (index > 255 ? 255 : index);
  PassOver(wa, 1);
  const std::int64_t v = EvalValue(wa);
  std::int32_t& var = wa.interp.variables[static_cast<std::size_t>(index)];
  const std::int64_t x = var;
  std::int64_t result;
  switch (op) {
    case '=':
      result = v;
      break;
    case '+':
      result = x + v;
      break;
    case '-':
      result = x - v;
      break;
    case '*':
      result = x * v;
      break;
    case '/':
      if (v == 0) return;
      result = x / v;
      break;
    case '%':
      if (v == 0) return;
      result = x % v;
      break;
    case '&':
      result = x & v;
      break;
    case '|':
      result = x | v;
      break;
    case '^':
      result = x ^ v;
      break;
    default:
      return;
  }
  var = LimitValue(result);
}

// "e" xx value s value: the values are read (with their side effects) and ignored.
void IgnoredE(WorkArea& wa) {
  EvalValue(wa);
  PassOver(wa, 1);
  EvalValue(wa);
}

// "pm" xx value s value s value ["," value]: read and ignored.
void IgnoredPm(WorkArea& wa) {
  EvalValue(wa);
  PassOver(wa, 1);
  EvalValue(wa);
  PassOver(wa, 1);
  EvalValue(wa);
  if (TakeIf(wa, ',')) EvalValue(wa);
}

}  // namespace tolp::statements
