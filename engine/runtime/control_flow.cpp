// Control flow: labels, jumps, calls, returns, loops, blocks, the halt statement, and the label
// scan that the loader runs.
#include <algorithm>
#include <cstring>

#include "engine/runtime/evaluator.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/reader.h"
#include "engine/runtime/statements.h"

namespace tolp {
namespace {

constexpr bool IsComparison(std::uint8_t c) { return c == '=' || c == '!' || c == '>' || c == '<'; }

// condition := operator value s value, operator := "=" | "!" | ">" ["="] | "<" ["="]
// `op` is the operator character, already read.
bool EvalCondition(WorkArea& wa, std::uint8_t op) {
  bool or_equal = false;
  if ((op == '>' || op == '<') && TakeIf(wa, '=')) or_equal = true;
  const std::int32_t a = EvalValue(wa);
  PassOver(wa, 1);
  const std::int32_t b = EvalValue(wa);
  switch (op) {
    case '=':
      return a == b;
    case '!':
      return a != b;
    case '>':
      return or_equal ? a >= b : a > b;
    default:
      return or_equal ? a <= b : a < b;
  }
}

// An optional condition is present when the byte directly behind the selector is an operator.
bool OptionalConditionPresent(const WorkArea& wa) { return IsComparison(PeekRaw(wa)); }

// How a stretch of a bracket skip ended.
enum class SkipEnd { kClosed, kZeroByte, kStretchEnd };

// The bytes of a bracket skip from `pos` up to `limit`, with `depth` brackets open.
inline SkipEnd SkipStretch(const std::uint8_t* text, std::size_t& pos, std::size_t limit,
                           std::uint8_t open, std::uint8_t close, int& depth) {
  while (pos < limit) {
    const std::uint8_t c = text[pos++];
    if (c == open) {
      ++depth;
    } else if (c == close) {
      if (--depth == 0) return SkipEnd::kClosed;
    } else if (c == 0) {
      return SkipEnd::kZeroByte;
    }
  }
  return SkipEnd::kStretchEnd;
}

// A bracket skip that has read kStopCheckBytes (up to `pos`) without its end: it goes on in
// stretches of kStopCheckBytes with a stop check before each.
[[gnu::noinline]] bool BracketSkipPastStretch(WorkArea& wa, std::uint8_t open, std::uint8_t close,
                                              std::size_t pos, int depth) {
  const std::uint8_t* text = wa.file.script_text.get();
  const std::size_t end = wa.file.script_length;
  ScanStop stop(wa, pos - kStopCheckBytes);
  SkipEnd how = SkipEnd::kStretchEnd;
  while (how == SkipEnd::kStretchEnd && pos < end && !stop.At(pos)) {
    how = SkipStretch(text, pos, std::min(end, stop.next()), open, close, depth);
  }
  wa.interp.script_cursor = pos;
  return how == SkipEnd::kClosed;
}

// Skips raw bytes up to and including the `close` that matches an `open` already passed
// (depth 1). Returns false when a 0 byte, the end of the file or a stop request stops the skip.
// The first kStopCheckBytes come before any stop check; a longer skip goes on out of line.
bool BracketSkip(WorkArea& wa, std::uint8_t open, std::uint8_t close) {
  const std::size_t end = wa.file.script_length;
  std::size_t pos = wa.interp.script_cursor;
  int depth = 1;
  const SkipEnd how = SkipStretch(wa.file.script_text.get(), pos,
                                  std::min(end, pos + kStopCheckBytes), open, close, depth);
  if (how == SkipEnd::kStretchEnd && pos < end) {
    return BracketSkipPastStretch(wa, open, close, pos, depth);
  }
  wa.interp.script_cursor = pos;
  return how == SkipEnd::kClosed;
}

// Jumps to label t (0..255) when this file defines it. A label the file does not define ends
// the statement early: positions of an earlier presentation are never followed.
bool GoToLabel(WorkArea& wa, std::int32_t t) {
  const ScriptPos target = wa.interp.label_table[static_cast<std::size_t>(t)];
  if (target == kNoLabel) return false;
  wa.interp.script_cursor = target;
  return true;
}

std::int32_t ClampTarget(std::int32_t t) { return t < 0 ? 0 : (t > 255 ? 255 : t); }

// The byte classes of the label scan: 1 = "#", 2 = a comment starter, 3 = a zero byte.
constexpr std::array<std::uint8_t, 256> kScanClass = [] {
  std::array<std::uint8_t, 256> t{};
  t['#'] = 1;
  t[';'] = 2;
  t[':'] = 2;
  t[0] = 3;
  return t;
}();

}  // namespace

// The label scan reads like NextChar: every "#" outside a comment defines the label whose
// number follows it; a zero byte or the end of the file ends the scan (not the end of the
// script text). White space and other characters are simply passed, so the scan runs over the
// raw bytes without calling NextChar for each of them. It searches in slices that end where
// the next stop check is due; a stop request ends the scan there.
void BuildLabelTable(WorkArea& wa) {
  wa.interp.label_table.fill(kNoLabel);
  const std::uint8_t* text = wa.file.script_text.get();
  const std::size_t end = wa.file.script_length;
  std::size_t pos = wa.file.script_start;
  ScanStop stop(wa, pos);
  bool in_comment = false;  // the last slice ended inside a comment
  bool ended = false;       // a zero byte ended the scan
  while (!ended && pos < end && !stop.At(pos)) {
    const std::size_t limit = std::min(end, stop.next());
    if (in_comment) {
      const void* lf = std::memchr(text + pos, 10, limit - pos);
      if (!lf) {
        pos = limit;
        continue;
      }
      pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - text) + 1;
      in_comment = false;
    }
    while (pos < limit) {
      // Find the next byte that matters: "#", ";", ":" or 0.
      while (pos + 4 <= limit && !(kScanClass[text[pos]] | kScanClass[text[pos + 1]] |
                                   kScanClass[text[pos + 2]] | kScanClass[text[pos + 3]])) {
        pos += 4;
      }
      while (pos < limit && kScanClass[text[pos]] == 0) ++pos;
      if (pos >= limit) break;
      const std::uint8_t cls = kScanClass[text[pos++]];
      if (cls == 3) {
        ended = true;
        break;
      }
      if (cls == 2) {
        const void* lf = std::memchr(text + pos, 10, limit - pos);
        if (!lf) {
          pos = limit;
          in_comment = true;
          break;
        }
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - text) + 1;
        continue;
      }
      wa.interp.script_cursor = pos;
      const std::int32_t n = ReadNumberLiteral(wa);
      pos = wa.interp.script_cursor;
      if (n >= 0 && n < kLabelCount) wa.interp.label_table[static_cast<std::size_t>(n)] = pos;
    }
  }
  wa.interp.script_cursor = wa.file.script_start;
}

namespace statements {

// "#" number: the label's number is passed over.
void Label(WorkArea& wa) { ReadNumberLiteral(wa); }

// "[" digits        counted loop (the count is a literal)
// "[" condition     while loop
// "["               repeat loop (nothing after the "[" is consumed)
void LoopOpen(WorkArea& wa) {
  Interpreter& in = wa.interp;
  const ScriptPos bracket = in.script_cursor - 1;
  const std::uint8_t c = PeekRaw(wa);
  LoopFrame frame;
  if (c >= '0' && c <= '9') {
    frame.count = ReadNumberLiteral(wa);
    frame.position = in.script_cursor;
  } else if (IsComparison(c)) {
    if (!EvalCondition(wa, NextChar(wa))) {
      BracketSkip(wa, '[', ']');
      return;
    }
    frame.count = -2;
    frame.position = bracket;
  } else {
    frame.count = -1;
    frame.position = bracket;
  }
  if (in.loop_depth >= kLoopStackSize) return;  // no room: the loop is not opened
  in.loop_stack[static_cast<std::size_t>(in.loop_depth++)] = frame;
}

// "]" [condition]: closes the innermost loop; with a condition, the until form of a repeat
// loop.
void LoopClose(WorkArea& wa) {
  Interpreter& in = wa.interp;
  if (in.loop_depth <= 0) return;  // no open loop: nothing happens
  LoopFrame& frame = in.loop_stack[static_cast<std::size_t>(--in.loop_depth)];
  if (OptionalConditionPresent(wa)) {
    if (frame.count != -1) return;  // frame removed, the condition is left unread
    if (EvalCondition(wa, NextChar(wa))) in.script_cursor = frame.position;
    return;
  }
  if (frame.count < 0) {
    in.script_cursor = frame.position;  // the "[" opens the next pass itself
    return;
  }
  // A count of 1 finishes here; so does a count of 0, whose body ran once.
  if (frame.count <= 1) return;
  --frame.count;
  in.script_cursor = frame.position;
  ++in.loop_depth;
}

// "{" condition ... "}" ["else{" ... "}"]
void BlockOpen(WorkArea& wa) {
  const std::uint8_t op = NextChar(wa);
  if (IsComparison(op) && EvalCondition(wa, op)) return;  // run the block
  if (!BracketSkip(wa, '{', '}')) return;
  if (PeekRaw(wa) == 'e') PassKeywordTail(wa, "else{");  // the else part runs
}

// "}" ["else{" ... "}"]: a block that ran skips its else part.
void BlockEnd(WorkArea& wa) {
  if (PeekRaw(wa) != 'e') return;
  PassKeywordTail(wa, "else{");
  BracketSkip(wa, '{', '}');
}

// "j" [condition [","]] target
void Jump(WorkArea& wa) {
  bool holds = true;
  if (OptionalConditionPresent(wa)) {
    holds = EvalCondition(wa, NextChar(wa));
    TakeIf(wa, ',');
  }
  const std::int32_t t = ClampTarget(EvalValue(wa));
  if (holds) GoToLabel(wa, t);
}

// "call" [condition] target: the target follows the condition's second value directly.
void Call(WorkArea& wa) {
  Interpreter& in = wa.interp;
  if (OptionalConditionPresent(wa) && !EvalCondition(wa, NextChar(wa))) {
    EvalValue(wa);  // the target is read and ignored
    return;
  }
  if (in.call_depth >= kCallStackSize) return;  // ends before the target
  const std::int32_t t = ClampTarget(EvalValue(wa));
  const ScriptPos behind = in.script_cursor;
  if (!GoToLabel(wa, t)) return;
  in.call_stack[static_cast<std::size_t>(in.call_depth++)] = behind;
}

// "re" x: back behind the target of the latest call.
void Return(WorkArea& wa) {
  Interpreter& in = wa.interp;
  if (in.call_depth <= 0) return;
  in.script_cursor = in.call_stack[static_cast<std::size_t>(--in.call_depth)];
}

// The backslash: the interpreter thread idles from here on.
void Halt(WorkArea& wa) { wa.interp.halted = 1; }

}  // namespace statements
}  // namespace tolp
