// The script analysis behind `tolp check`: likely mistakes found by reading the script as the
// engine's reader does, without running it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/work_area.h"

namespace tolp::tool {

/// The loaded file as the analysis sees it: every byte (the reader's end of data is the end of
/// the file), where the script starts and where its text ends (the first chunk).
struct ScriptView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t script_start = 0;
  std::size_t text_end = 0;  // at most size
};

/// What the file holds, for the checks of images, palettes and sounds used by number.
struct FileContents {
  bool known = false;  // false: the numbers are not checked
  std::uint32_t images = 0;
  std::uint32_t palettes = 0;
  std::uint32_t sounds = 0;
};

struct Finding {
  std::size_t offset = 0;       // in the file
  bool error = false;           // else a warning
  std::string text;             // UTF-8
  bool reaches_chunks = false;  // the script reads, scans or skips into the chunk data
};

/// Every finding, in file order.
std::vector<Finding> CheckScript(const ScriptView& view, const FileContents& contents);

/// The script of a prepared presentation as the analysis sees it, and what its file holds.
ScriptView ScriptViewOf(const WorkArea& wa);
FileContents ContentsOf(const WorkArea& wa);

/// Whether the last statement of a script text (Shift-JIS bytes, nothing behind it) is the halt.
bool EndsWithHalt(std::string_view script);

/// Lines and columns as the reader counts lines: LF, CR LF and a lone CR each end one line;
/// columns are 1-based, in characters (a Shift-JIS double-byte character is one; a lead byte
/// never pairs with a line break). Counting starts at the script's first byte, which is line 1,
/// column 1; the second byte of a double-byte character has the column after its character.
/// One pass over the bytes when made; an answer then costs a search and a count of at most
/// kMarkBytes, whatever order the offsets are asked in.
class LineIndex {
 public:
  LineIndex(const std::uint8_t* data, std::size_t size, std::size_t start);
  struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
  };
  /// The line and column of an offset (one past the end at most: a later one is taken as the
  /// end); asking in increasing order costs no more than one pass.
  Position At(std::size_t offset) const;

 private:
  static constexpr std::size_t kMarkBytes = 4096;
  struct Mark {
    std::size_t pos;  // a character boundary
    std::size_t column;
  };
  std::size_t CharacterBytes(std::size_t p, std::size_t end) const;

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t start_;
  std::vector<std::size_t> line_starts_;
  std::vector<Mark> marks_;  // marks_[k]: the first boundary at or after start_ + k x kMarkBytes
  // The last answer, from which a later offset on the same line counts on.
  mutable std::size_t last_offset_ = 0;
  mutable std::size_t last_line_ = 0;
  mutable std::size_t last_column_ = 0;
};

}  // namespace tolp::tool
