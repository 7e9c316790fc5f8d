// The value evaluator: numbers, variables, key test, option query, playing channels, random
// numbers and elapsed time.
#include "engine/runtime/evaluator.h"

#include <cstring>

#include "engine/kernel/clock.h"
#include "engine/kernel/keyboard.h"
#include "engine/runtime/byte_cursor.h"
#include "engine/runtime/options.h"
#include "engine/runtime/reader.h"
#include "engine/sound/mixer.h"

namespace tolp {
namespace {

constexpr bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The literal's digits as a value: saturated at the 32-bit limits.
inline std::int32_t SaturateLiteral(std::uint64_t value, bool negative) {
  if (negative) {
    return value > 2147483648u ? std::numeric_limits<std::int32_t>::min()
                               : static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  }
  return value > 2147483647u ? std::numeric_limits<std::int32_t>::max()
                             : static_cast<std::int32_t>(value);
}

// A literal's value and the position after it.
struct LiteralRead {
  std::int32_t value;
  std::size_t pos;
};

// The number literal rule at `from` in the file, for a literal that may be a scan: as ReadLiteral,
// with a stop check every kStopCheckBytes of its white space and digits; a stop ends it (value 0,
// the cursor where it stopped). It takes a position, not a cursor, so that the reading of every
// other literal keeps its cursor in registers.
[[gnu::noinline]] LiteralRead ReadLiteralChecked(WorkArea& wa, std::size_t from) {
  ByteCursor c = FileCursor(wa, from);
  if (c.AtEnd()) return {0, from};
  if (c.PeekNext() == '.') {
    const std::int32_t value = static_cast<std::int32_t>(c.Take()) - 48;
    return {value, c.pos};
  }
  ByteCursor p = c;
  ScanStop stop(wa, p.pos);
  while (!p.AtEnd() && IsScriptSpace(p.Peek())) {
    p.Take();
    if (stop.At(p.pos)) return {0, p.pos};
  }
  bool negative = false;
  if (p.Peek() == '+' || p.Peek() == '-') negative = p.Take() == '-';
  if (!IsDigit(p.Peek())) return {0, from};
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 32;
  do {
    const std::uint8_t d = p.Take();
    if (value < kCap) value = value * 10 + (d - '0');
    if (stop.At(p.pos)) return {0, p.pos};
  } while (IsDigit(p.Peek()));
  return {SaturateLiteral(value, negative), p.pos};
}

// ReadLiteralChecked at `c`, which moves past what it read.
inline std::int32_t ReadCheckedAt(WorkArea& wa, ByteCursor& c) {
  const LiteralRead read = ReadLiteralChecked(wa, c.pos);
  c.pos = read.pos;
  return read.value;
}

// The number literal rule at the cursor: a digit followed by "." is that digit (the cursor left
// on the "."); otherwise strtol's reading: white space, one sign, digits, saturating at the
// 32-bit limits. Without digits the value is 0 and the cursor does not move. Long runs of white
// space or digits are scans: a literal that reaches kStopCheckBytes (or the end of the file) is
// read again by ReadLiteralChecked, so that the stop checks stay out of every other literal.
[[gnu::always_inline]] inline std::int32_t ReadLiteral(WorkArea& wa, ByteCursor& c) {
  if (c.AtEnd()) return 0;
  if (c.PeekNext() == '.') {
    return static_cast<std::int32_t>(c.Take()) - 48;
  }
  ByteCursor p = c;
  p.end = std::min(c.end, c.pos + kStopCheckBytes);
  while (!p.AtEnd() && IsScriptSpace(p.Peek())) p.Take();
  bool negative = false;
  if (p.Peek() == '+' || p.Peek() == '-') negative = p.Take() == '-';
  if (!IsDigit(p.Peek())) {
    if (p.AtEnd()) [[unlikely]]
      return ReadCheckedAt(wa, c);
    return 0;
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 32;
  do {
    const std::uint8_t d = p.Take();
    if (value < kCap) value = value * 10 + (d - '0');
  } while (IsDigit(p.Peek()));
  if (p.AtEnd()) [[unlikely]]
    return ReadCheckedAt(wa, c);
  c.pos = p.pos;
  return SaturateLiteral(value, negative);
}

// ReadLiteral at the script cursor, which moves past it.
[[gnu::always_inline]] inline std::int32_t LiteralAtCursor(WorkArea& wa) {
  ByteCursor c = FileCursor(wa, wa.interp.script_cursor);
  const std::int32_t value = ReadLiteral(wa, c);
  wa.interp.script_cursor = c.pos;
  return value;
}

// The rest of a variable term at the cursor: ["*" number] ["+" number], applied to `value`.
[[gnu::noinline]] std::int32_t ScaleVariable(WorkArea& wa, std::int32_t value) {
  ByteCursor c = FileCursor(wa, wa.interp.script_cursor);
  std::uint32_t multiplier = 1;
  std::uint32_t offset = 0;
  if (c.TakeIf('*')) multiplier = static_cast<std::uint32_t>(ReadLiteral(wa, c));
  if (c.TakeIf('+')) offset = static_cast<std::uint32_t>(ReadLiteral(wa, c));
  wa.interp.script_cursor = c.pos;
  // value x multiplier + offset wraps in 32 bits, as two's-complement arithmetic does.
  const std::uint32_t wrapped = static_cast<std::uint32_t>(value) * multiplier + offset;
  return LimitValue(static_cast<std::int32_t>(wrapped));
}

// "@" ["@"] number ["*" number] ["+" number]; the "@" is already read. The scaled forms are
// rare and read out of line.
std::int32_t VariableTerm(WorkArea& wa) {
  ByteCursor c = FileCursor(wa, wa.interp.script_cursor);
  const auto& vars = wa.interp.variables;
  const bool indirect = c.TakeIf('@');
  std::int32_t value = vars[static_cast<std::uint32_t>(ReadLiteral(wa, c)) & 255];
  if (indirect) value = vars[static_cast<std::uint32_t>(value) & 255];
  wa.interp.script_cursor = c.pos;
  const std::uint8_t next = c.Peek();
  if (next == '*' || next == '+') return ScaleVariable(wa, value);
  return LimitValue(value);
}

bool Down(const WorkArea& wa, int vk) { return (wa.keys.key_state[vk] & 0x80) != 0; }

// "k" { designator }; the "k" is already read.
std::int32_t KeyTerm(WorkArea& wa) {
  Keys& keys = wa.keys;
  ++keys.key_tests;
  if (keys.window_active.load(std::memory_order_relaxed) != 0) {
    keys.input.SnapshotKeyState(keys.key_state);
    keys.input.TakeTyped(keys.typed_keys);
  } else {
    // Inactive: every designator reads as up, also a typed key an "F" without digit left.
    keys.key_state.fill(0);
    keys.typed_keys.fill(0);
  }
  // The bit doubles for every designator; past bit 32 it stays put, since any pressed key
  // there already pushes the sum beyond the limit.
  std::uint64_t bit = 1;
  std::uint64_t sum = 0;
  constexpr std::uint64_t kBitCap = std::uint64_t{1} << 32;
  // A long run of designators is a scan: a stop request ends it, with the value 0.
  ScanStop stop(wa, wa.interp.script_cursor);
  for (;;) {
    if (stop.At(wa.interp.script_cursor)) return 0;
    const std::uint8_t c = PeekRaw(wa);
    bool pressed;
    if (c == 'S') {
      pressed = Down(wa, kernel::kVkSpace);
    } else if (c == 'R') {
      pressed = Down(wa, kernel::kVkEnter);
    } else if (c == 'T') {
      pressed = Down(wa, kernel::kVkTab);
    } else if (c == 'F') {
      // "F" and its digit are one designator: F1 to F9, and F0 for F10.
      TakeRaw(wa);
      const std::uint8_t d = PeekRaw(wa);
      if (!IsDigit(d)) {
        TakeRaw(wa);
        return 0;  // typed_keys stay as they are
      }
      pressed = Down(wa, d == '0' ? kernel::kVkF10 : kernel::kVkF1 + (d - '1'));
    } else if (c == 'A') {
      pressed =
          Down(wa, kernel::kVkSpace) || Down(wa, kernel::kVkEnter) || Down(wa, kernel::kVkTab);
      for (int vk = kernel::kVkF1; vk <= kernel::kVkF10 && !pressed; ++vk) pressed = Down(wa, vk);
      for (int i = 0; i < 256 && !pressed; ++i) pressed = keys.typed_keys[i] != 0;
    } else if ((c >= 'a' && c <= 'z') || IsDigit(c)) {
      pressed = keys.typed_keys[c] != 0;
    } else {
      break;  // not a designator: left for the statement
    }
    TakeRaw(wa);
    if (pressed && sum < kBitCap) sum += bit;  // far above the limit already
    if (bit < kBitCap) bit <<= 1;
  }
  keys.typed_keys.fill(0);
  return LimitValue(static_cast<std::int64_t>(sum));
}

// atoi's reading of an option's text: white space, an optional sign, digits; saturating.
std::int64_t OptionNumber(const char* text) {
  while (IsScriptSpace(static_cast<std::uint8_t>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 32;
  for (; IsDigit(static_cast<std::uint8_t>(*text)); ++text) {
    if (value < kCap) value = value * 10 + (*text - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return value;
}

// Option entries hold 0 (absent), -1 (no value) or the address of the value text.
const char* OptionText(std::intptr_t entry) {
  return (entry == 0 || entry == -1) ? nullptr : reinterpret_cast<const char*>(entry);
}

// "o2" letter | "o" letter [letter]; the "o" is already read.
std::int32_t OptionTerm(WorkArea& wa) {
  const auto& entries = RunPlatform(wa).options->entries;
  if (TakeIf(wa, '2')) {
    const std::uint8_t letter = NextChar(wa);  // lower-cased
    if (!IsLetter(letter)) return 0;
    const char* text = OptionText(entries[letter]);
    return text ? LimitValue(OptionNumber(text)) : 0;
  }
  const std::uint8_t c = NextChar(wa);
  const std::uint8_t t = PeekRaw(wa);
  if (IsLetter(t)) {
    TakeRaw(wa);
    if (!IsLetter(c)) return 0;
    const char* text = OptionText(entries[c]);
    return (text && ToLowerAscii(static_cast<std::uint8_t>(text[0])) == ToLowerAscii(t)) ? 1 : 0;
  }
  if (!IsLetter(c)) return 0;
  return entries[c] != 0 ? 1 : 0;
}

// "r" number; the "r" is already read.
std::int32_t RandomTerm(WorkArea& wa) {
  std::int32_t n = ReadNumberLiteral(wa);
  if (n < 1) n = 1;
  std::uint32_t& seed = wa.interp.random_seed;
  seed = seed + seed * 25678878u;
  constexpr double kScale = 2.328306437080797e-10;  // just below 1 / 4294967295
  const double value = (static_cast<double>(seed) * kScale) * static_cast<double>(n);
  return LimitValue(SaturatingTruncate(value));
}

// "t"; the "t" is already read.
std::int32_t ElapsedTerm(WorkArea& wa) {
  const std::uint32_t elapsed = ReadRunClock(wa) - wa.interp.timer_start;
  const double value =
      static_cast<double>(elapsed) * static_cast<double>(wa.file.time_scale) * 0.01;
  return LimitValue(SaturatingTruncate(value));
}

}  // namespace

std::int32_t ReadNumberLiteral(WorkArea& wa) { return LiteralAtCursor(wa); }

std::int32_t EvalValue(WorkArea& wa) {
  const std::uint8_t selector = NextChar(wa);
  // Numbers and variables, the terms nearly every statement reads, are tested first (two
  // well-predicted branches); the rarer terms go through the switch.
  if (IsDigit(selector) || selector == '-') {
    --wa.interp.script_cursor;  // the literal starts on the selector
    return LimitValue(LiteralAtCursor(wa));
  }
  if (selector == '@') return VariableTerm(wa);
  switch (selector) {
    case 'k':
      return KeyTerm(wa);
    case 'o':
      return OptionTerm(wa);
    case 'p':
      return LimitValue(sound::PlayingChannels(wa.mixer));
    case 'r':
      return RandomTerm(wa);
    case 't':
      return ElapsedTerm(wa);
    default:
      return 0;
  }
}

}  // namespace tolp
