// The statement reader: the one character rule and the raw reads every statement uses.
#pragma once

#include <algorithm>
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

namespace reader_detail {

// Passes over the rest of a comment, up to and including its line feed: false when the cursor's
// end comes first.
inline bool PassComment(ByteCursor& c) {
  while (!c.AtEnd()) {
    if (c.Take() == 10) return true;
  }
  return false;
}

// Reads the cursor up to the next significant byte: true with that byte in `ch` and the cursor
// after it; false when the cursor reaches its end first, with `in_comment` telling whether it
// ended inside a comment (a scan that goes on starts there).
inline bool ScanToSignificant(ByteCursor& c, bool& in_comment, std::uint8_t& ch) {
  for (;;) {
    if (in_comment) {
      if (!PassComment(c)) return false;
      in_comment = false;
    }
    if (c.AtEnd()) return false;
    ch = c.Take();
    const std::uint8_t cls = kCharClass[ch];
    if (cls == 0) return true;
    if (cls == 2) in_comment = true;
  }
}

// NextChar once it has read kStopCheckBytes (`pos`) without meeting a significant byte: the
// scan goes on in stretches of kStopCheckBytes with a stop check before each, and a stop ends
// it as the end of the file does.
[[gnu::noinline]] inline std::uint8_t NextCharPastStretch(WorkArea& wa, std::size_t pos,
                                                          bool in_comment) {
  const std::size_t end = wa.file.script_length;
  ScanStop stop(wa, pos - kStopCheckBytes);
  for (;;) {
    if (pos >= end || stop.At(pos)) {
      wa.interp.script_cursor = pos;
      return 0;
    }
    ByteCursor c{wa.file.script_text.get(), std::min(end, stop.next()), pos};
    std::uint8_t ch = 0;
    if (ScanToSignificant(c, in_comment, ch)) {
      wa.interp.script_cursor = c.pos;
      return ToLowerAscii(ch);
    }
    pos = c.pos;
  }
}

}  // namespace reader_detail

/// The next significant character at the cursor, lower-cased, or 0 at the end of the file.
/// White space (9-13, 32) is skipped; ";" and ":" start a comment up to and including the next
/// line feed. Never reads past the last byte of the file; at the end the cursor does not move.
/// A long run of white space or comments is a scan: a stop check comes every kStopCheckBytes of
/// it, and a stop ends it as the end of the file does.
///
///   NextChar := { white-space | comment } character
///   comment  := (";" | ":") { byte } line-feed
inline std::uint8_t NextChar(WorkArea& wa) {
  ByteCursor c = FileCursor(wa, wa.interp.script_cursor);
  // Only the bytes passed over count toward the first stop check; what runs on past it goes on
  // out of line.
  const std::size_t check_at = c.pos + kStopCheckBytes;
  for (;;) {
    if (c.AtEnd()) {
      wa.interp.script_cursor = c.pos;  // one past the last byte at most, never further
      return 0;
    }
    const std::uint8_t ch = c.Take();
    const std::uint8_t cls = reader_detail::kCharClass[ch];
    if (cls == 0) {
      wa.interp.script_cursor = c.pos;
      return ToLowerAscii(ch);
    }
    if (c.pos >= check_at) [[unlikely]] {
      return reader_detail::NextCharPastStretch(wa, c.pos, cls == 2);
    }
    if (cls == 2) {
      ByteCursor comment = c;
      comment.end = std::min(c.end, check_at);
      if (!reader_detail::PassComment(comment) && comment.pos >= check_at) [[unlikely]] {
        return reader_detail::NextCharPastStretch(wa, comment.pos, true);
      }
      c.pos = comment.pos;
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
