// The statement reader: the one character rule and the raw reads every statement uses.
#pragma once

#include <cstdint>

#include "engine/runtime/work_area.h"

namespace tolp {

/// The next significant character at the cursor, lower-cased, or 0 at the end of the file.
/// White space (9-13, 32) is skipped; ";" and ":" start a comment up to and including the next
/// line feed. Never reads past the last byte of the file; at the end the cursor does not move.
std::uint8_t NextChar(WorkArea& wa);

/// The byte at the cursor without consuming it, or 0 at the end of the file.
inline std::uint8_t PeekRaw(const WorkArea& wa) {
  return wa.interp.script_cursor < wa.file.script_length
             ? wa.file.script_text[wa.interp.script_cursor]
             : 0;
}

/// Takes the byte at the cursor (0 at the end, cursor unmoved).
inline std::uint8_t TakeRaw(WorkArea& wa) {
  if (wa.interp.script_cursor >= wa.file.script_length) return 0;
  return wa.file.script_text[wa.interp.script_cursor++];
}

/// Passes over `count` bytes without looking at them (stopping at the end of the file).
void PassOver(WorkArea& wa, int count);

/// Passes over a keyword tail such as "ox": each byte is read raw and compared lower-cased; the
/// first byte that differs ends the tail and stays consumed.
void PassKeywordTail(WorkArea& wa, const char* tail);

/// When the byte at the cursor is `c`, consumes it and returns true.
bool TakeIf(WorkArea& wa, std::uint8_t c);

}  // namespace tolp
