// The statement reader: the one character rule and the raw reads every statement uses.
#pragma once

#include <array>
#include <cstdint>

#include "engine/runtime/byte_cursor.h"
#include "engine/runtime/scan_stop.h"
#include "engine/runtime/work_area.h"

namespace tolp {

/// White space of the script: the bytes 9 to 13 and 32. Bytes 128 to 255 never are.
constexpr bool IsScriptSpace(std::uint8_t c) { return (c >= 9 && c <= 13) || c == 32; }

/// Lower-casing as the script knows it: only "A" to "Z" change.
constexpr std::uint8_t ToLowerAscii(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c;
}

namespace reader_detail {
// 0 = significant character, 1 = white space, 2 = comment starter (";" or ":").
inline constexpr std::array<std::uint8_t, 256> kCharClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 9; c <= 13; ++c) t[c] = 1;
  t[' '] = 1;
  t[';'] = 2;
  t[':'] = 2;
  return t;
}();
}  // namespace reader_detail

/// The next significant character at the cursor, lower-cased, or 0 at the end of the file.
/// White space (9-13, 32) is skipped; ";" and ":" start a comment up to and including the next
/// line feed. Never reads past the last byte of the file; at the end the cursor does not move.
///
///   NextChar := { white-space | comment } character
///   comment  := (";" | ":") { byte } line-feed
inline std::uint8_t NextChar(WorkArea& wa) {
  ByteCursor c = FileCursor(wa, wa.interp.script_cursor);
  // A long run of white space or comments is a scan: a stop ends it as the end of the file does.
  ScanStop stop(wa, c.pos);
  for (;;) {
    if (c.AtEnd() || stop.At(c.pos)) {
      wa.interp.script_cursor = c.pos;  // one past the last byte at most, never further
      return 0;
    }
    const std::uint8_t ch = c.Take();
    const std::uint8_t cls = reader_detail::kCharClass[ch];
    if (cls == 0) {
      wa.interp.script_cursor = c.pos;
      return ToLowerAscii(ch);
    }
    if (cls == 2) {
      while (!c.AtEnd() && !stop.At(c.pos) && c.Take() != 10) {
      }
    }
  }
}

/// The byte at the cursor without consuming it, or 0 at the end of the file.
inline std::uint8_t PeekRaw(const WorkArea& wa) {
  return FileCursor(wa, wa.interp.script_cursor).Peek();
}

/// Takes the byte at the cursor (0 at the end, cursor unmoved).
inline std::uint8_t TakeRaw(WorkArea& wa) {
  ByteCursor c = FileCursor(wa, wa.interp.script_cursor);
  const std::uint8_t b = c.Take();
  wa.interp.script_cursor = c.pos;
  return b;
}

/// Passes over `count` bytes without looking at them (stopping at the end of the file).
inline void PassOver(WorkArea& wa, int count) {
  const std::size_t end = wa.file.script_length;
  std::size_t& pos = wa.interp.script_cursor;
  for (int i = 0; i < count && pos < end; ++i) ++pos;
}

/// Passes over a keyword tail such as "ox": each byte is read raw and compared lower-cased; the
/// first byte that differs ends the tail and stays consumed.
inline void PassKeywordTail(WorkArea& wa, const char* tail) {
  for (const char* t = tail; *t; ++t) {
    if (wa.interp.script_cursor >= wa.file.script_length) return;
    if (ToLowerAscii(TakeRaw(wa)) != static_cast<std::uint8_t>(*t)) return;
  }
}

/// When the byte at the cursor is `c`, consumes it and returns true.
inline bool TakeIf(WorkArea& wa, std::uint8_t c) {
  ByteCursor cursor = FileCursor(wa, wa.interp.script_cursor);
  if (!cursor.TakeIf(c)) return false;
  wa.interp.script_cursor = cursor.pos;
  return true;
}

}  // namespace tolp
