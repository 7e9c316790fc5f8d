// Text for `tolp pack`: UTF-8 to Shift-JIS (code page 932) and the presentation header.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolp::tool {

/// Where a conversion failed: the 1-based line and the character that has no Shift-JIS form.
struct TextError {
  int line = 0;
  std::string reason;
};

/// Converts UTF-8 text to code page 932, line by line (line ends are kept as they are).
/// A leading byte-order mark is dropped. Returns nothing and fills `error` on failure.
std::optional<std::string> Utf8ToShiftJis(std::string_view utf8, TextError& error);

/// The header values of a presentation.
struct HeaderText {
  std::string first_number = "1";  // written as is; begins with a digit
  std::string time_scale = "1";    // written as is; read back with the string-to-double rule
  std::optional<long> mark_number;
  std::vector<std::string> blocks[3];  // lines of the three free-text blocks, Shift-JIS
};

/// The header text from offset 14 up to the script: the numbers line, block 1, the mark-1 line
/// (with the mark number), block 2, the mark-2 line, block 3 and the mark-3 line, CR LF line
/// ends. A block line that begins with "." would end its block early: `error` then names the
/// block and line and nothing is returned.
std::optional<std::string> BuildHeaderText(const HeaderText& header, std::string& error);

/// Splits text into lines at LF, dropping a CR before each LF.
std::vector<std::string> SplitLines(std::string_view text);

/// Lines of Shift-JIS text that hold a double-byte character whose second byte is a bracket or
/// a brace, which the engine's block skips count like any other (1-based line numbers).
std::vector<int> LinesWithBracketTrailBytes(std::string_view sjis);

}  // namespace tolp::tool
