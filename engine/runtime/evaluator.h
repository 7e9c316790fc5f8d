// The value evaluator: one term of a statement's argument, and the number literal rule.
#pragma once

#include <cstdint>

#include "engine/runtime/work_area.h"

namespace tolp {

/// Reads one value term at the cursor and returns it limited to -32768..32767 (0 when no term
/// can be read). Terms: numbers, variables, key test, option query, playing channels, random
/// numbers, elapsed time.
std::int32_t EvalValue(WorkArea& wa);

/// The number literal rule at the cursor: a digit followed by "." is that digit (cursor left on
/// the "."); otherwise a saturating base-10 integer with strtol's white space and sign.
std::int32_t ReadNumberLiteral(WorkArea& wa);

/// The process-wide random generator state (123455 at program start).
std::uint32_t& RandomSeed();
void ResetRandomSeed();

}  // namespace tolp
