// The statement reader: the one character rule and the raw reads every statement uses.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

// NextChar reads at most this many bytes of white space inline; a longer run, and any comment,
// goes on in NextCharLongScan.
inline constexpr std::size_t kInlineSpaceBytes = 16;

// Passes over the rest of a comment, up to and including its line feed: false when the cursor's
// end comes first.
inline bool PassComment(ByteCursor& c) {
  const void* lf = std::memchr(c.text + c.pos, 10, c.end - c.pos);
  if (!lf) {
    c.pos = c.end;
    return false;
  }
  c.pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - c.text) + 1;
  return true;
}

// Passes over a run of spaces eight bytes at a time (long runs of spaces are what long white
// space mostly is); the bytes after the run are read one by one.
inline void PassSpaceRun(ByteCursor& c) {
  constexpr std::uint64_t kEightSpaces = 0x2020202020202020u;
  while (c.pos + 8 <= c.end) {
    std::uint64_t word;
    std::memcpy(&word, c.text + c.pos, 8);
    if (word != kEightSpaces) return;
    c.pos += 8;
  }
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
    if (ch == ' ') PassSpaceRun(c);
  }
}

// NextChar once it has met a comment or more than kInlineSpaceBytes of white space: the scan
// from `from` (where NextChar started) goes on at `pos` in stretches that end where a stop check
// is due, every kStopCheckBytes from `from`; a stop ends it as the end of the file does.
[[gnu::noinline]] inline std::uint8_t NextCharLongScan(WorkArea& wa, std::size_t from,
                                                       std::size_t pos, bool in_comment) {
  const std::size_t end = wa.file.script_length;
  ScanStop stop(wa, from);
  for (;;) {
    if (pos >= end || stop.At(pos)) {
      wa.interp.script_cursor = pos;  // one past the last byte at most, never further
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
  // The usual case inline: a significant byte after a little white space. Comments and longer
  // white space go on out of line (where the stop checks are).
  const std::size_t from = c.pos;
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
    if (cls == 2 || c.pos - from >= reader_detail::kInlineSpaceBytes) [[unlikely]] {
      return reader_detail::NextCharLongScan(wa, from, c.pos, cls == 2);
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
