// The value evaluator. (Numbers only so far; the other terms read as 0.)
#include "engine/runtime/evaluator.h"

#include <limits>

#include "engine/runtime/reader.h"

namespace tolp {
namespace {

constexpr std::uint32_t kInitialSeed = 123455;
std::uint32_t g_random_seed = kInitialSeed;

constexpr bool IsWhiteSpace(std::uint8_t c) { return (c >= 9 && c <= 13) || c == 32; }

std::int32_t Limit(std::int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::uint32_t& RandomSeed() { return g_random_seed; }
void ResetRandomSeed() { g_random_seed = kInitialSeed; }

std::int32_t ReadNumberLiteral(WorkArea& wa) {
  const std::uint8_t* text = wa.file.script_text.get();
  const std::size_t end = wa.file.script_length;
  std::size_t pos = wa.interp.script_cursor;
  if (pos >= end) return 0;
  if (pos + 1 < end && text[pos + 1] == '.') {
    wa.interp.script_cursor = pos + 1;
    return static_cast<std::int32_t>(text[pos]) - 48;
  }
  while (pos < end && IsWhiteSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos >= end || text[pos] < '0' || text[pos] > '9') return 0;
  std::int64_t value = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 32;
  while (pos < end && text[pos] >= '0' && text[pos] <= '9') {
    if (value < kCap) value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  wa.interp.script_cursor = pos;
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int32_t EvalValue(WorkArea& wa) {
  const std::uint8_t selector = NextChar(wa);
  if ((selector >= '0' && selector <= '9') || selector == '-') {
    --wa.interp.script_cursor;
    return Limit(ReadNumberLiteral(wa));
  }
  return 0;
}

}  // namespace tolp
