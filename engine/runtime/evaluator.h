// The value evaluator: one term of a statement's argument, and the number literal rule.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/runtime/work_area.h"

namespace tolp {

/// Reads one value term at the cursor and returns it limited to -32768..32767 (0 when no term
/// can be read). Terms: numbers, variables, key test, option query, playing channels, random
/// numbers, elapsed time.
std::int32_t EvalValue(WorkArea& wa);

/// The number literal rule at the cursor: a digit followed by "." is that digit (cursor left on
/// the "."); otherwise a saturating base-10 integer with strtol's white space and sign.
std::int32_t ReadNumberLiteral(WorkArea& wa);

/// Truncates toward zero, saturating at the limits of std::int64_t; NaN gives 0.
inline std::int64_t SaturatingTruncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

/// Limits a value to the script's range, -32768 to 32767.
constexpr std::int32_t LimitValue(std::int64_t v) {
  return v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<std::int32_t>(v));
}

}  // namespace tolp
