// The statement reader's character rule and raw reads.
#include "engine/runtime/reader.h"

namespace tolp {
namespace {

constexpr bool IsWhiteSpace(std::uint8_t c) { return (c >= 9 && c <= 13) || c == 32; }

constexpr std::uint8_t ToLower(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c;
}

}  // namespace

// NextChar := { white-space | comment } character
// comment   := (";" | ":") { byte } line-feed
std::uint8_t NextChar(WorkArea& wa) {
  const std::uint8_t* text = wa.file.script_text.get();
  const std::size_t end = wa.file.script_length;
  std::size_t pos = wa.interp.script_cursor;
  for (;;) {
    if (pos >= end) {
      wa.interp.script_cursor = pos;
      return 0;
    }
    const std::uint8_t c = text[pos++];
    if (IsWhiteSpace(c)) continue;
    if (c == ';' || c == ':') {
      while (pos < end && text[pos++] != 10) {
      }
      continue;
    }
    wa.interp.script_cursor = pos;
    return ToLower(c);
  }
}

void PassOver(WorkArea& wa, int count) {
  for (int i = 0; i < count; ++i) TakeRaw(wa);
}

void PassKeywordTail(WorkArea& wa, const char* tail) {
  for (const char* t = tail; *t; ++t) {
    if (wa.interp.script_cursor >= wa.file.script_length) return;
    if (ToLower(TakeRaw(wa)) != static_cast<std::uint8_t>(*t)) return;
  }
}

bool TakeIf(WorkArea& wa, std::uint8_t c) {
  if (wa.interp.script_cursor < wa.file.script_length &&
      wa.file.script_text[wa.interp.script_cursor] == c) {
    ++wa.interp.script_cursor;
    return true;
  }
  return false;
}

}  // namespace tolp
