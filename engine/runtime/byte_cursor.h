// The one cursor of the file's text readers (the header parser, the script reader, the number
// literal rule): a position in the loaded bytes and their end, never read past.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/runtime/work_area.h"

namespace tolp {

/// A read position in a byte buffer. Every read at or past `end` yields 0 and leaves the
/// position where it is.
struct ByteCursor {
  const std::uint8_t* text = nullptr;
  std::size_t end = 0;  // one past the last readable byte
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= end; }
  /// The byte at the cursor, without taking it.
  std::uint8_t Peek() const { return pos < end ? text[pos] : 0; }
  /// The byte after the one at the cursor, without taking anything.
  std::uint8_t PeekNext() const { return pos + 1 < end ? text[pos + 1] : 0; }
  /// Takes the byte at the cursor.
  std::uint8_t Take() { return pos < end ? text[pos++] : 0; }
  /// Takes the byte at the cursor when it is `c`.
  bool TakeIf(std::uint8_t c) {
    if (pos >= end || text[pos] != c) return false;
    ++pos;
    return true;
  }
};

/// A cursor over the whole loaded file at `pos` (the script reader's end of data is the end of
/// the file, not of the script text).
inline ByteCursor FileCursor(const WorkArea& wa, std::size_t pos) {
  return ByteCursor{wa.file.script_text.get(), wa.file.script_length, pos};
}

}  // namespace tolp
