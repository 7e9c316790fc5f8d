// UTF-8 to code page 932 with iconv, and the header text of a presentation file.
#include "tools/tolp/pack_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "tools/tolp/shift_jis.h"

namespace tolp::tool {
namespace {

/// The code point of the UTF-8 sequence at `p` (for messages), and its length.
std::string DescribeCharacter(std::string_view rest) {
  if (rest.empty()) return "an incomplete character";
  const auto b0 = static_cast<unsigned char>(rest[0]);
  // The lead byte alone gives the length, so 0xE3 means three bytes. A stray continuation byte
  // (0x80 to 0xBF) counts as one and is refused after the loop.
  std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len > rest.size()) return "an incomplete UTF-8 sequence";
  // Keeps the lead byte's payload bits; each continuation byte then adds six more. E2 82 AC goes
  // 0x2, 0x82, 0x20AC and is shown as U+20AC.
  unsigned cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(rest[i]);
    if ((b & 0xC0) != 0x80) return "an invalid UTF-8 sequence";
    cp = cp << 6 | (b & 0x3F);
  }
  if (len == 1 && b0 >= 0x80) return "an invalid UTF-8 byte";
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", cp);
  return "the character \"" + std::string(rest.substr(0, len)) + "\" (" + buf + ")";
}

}  // namespace

// One converter serves all lines, and every return after it is opened has to close it. Converting
// each line on its own is what lets a failure carry its line number.
std::optional<std::string> Utf8ToShiftJis(std::string_view utf8, TextError& error) {
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    error = TextError{0, "the system has no UTF-8 to code page 932 converter"};
    return std::nullopt;
  }
  std::string out;
  int line = 1;
  std::size_t start = 0;
  // The test is <= so that empty text, or text ending in LF, still gets a last empty piece, on
  // which `last` ends the loop.
  while (start <= utf8.size()) {
    std::size_t end = utf8.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = utf8.size();
    std::string_view piece = utf8.substr(start, end - start);
    // A UTF-8 character takes at least one byte and its code page 932 form at most two, so twice
    // the input always has room.
    std::string buffer(piece.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(piece.data());
    std::size_t in_left = piece.size();
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    if (iconv(cd, &in, &in_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
      // iconv stops with its input pointer at the sequence it could not convert, so the bytes
      // consumed so far are the offset of that character.
      const std::size_t at = piece.size() - in_left;
      error = TextError{line, DescribeCharacter(piece.substr(at)) +
                                  (errno == EILSEQ ? " has no Shift-JIS (code page 932) form"
                                                   : " cannot be converted to Shift-JIS")};
      iconv_close(cd);
      return std::nullopt;
    }
    out.append(buffer.data(), buffer.size() - dst_left);
    if (last) break;
    out.push_back('\n');
    start = end + 1;
    ++line;
  }
  iconv_close(cd);
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text that ends in LF gives no extra empty line: "a\n\nb\n" gives "a", "" and "b", and empty
  // text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A last line without LF loses its CR too; only one CR is dropped from a line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// With the default numbers, empty blocks and mark number 5, the result is "1 1", ".5", "." and
// ".", each ended by CR LF.
std::optional<std::string> BuildHeaderText(const HeaderText& header, std::string& error) {
  std::string out = header.first_number + " " + header.time_scale + "\r\n";
  for (int b = 0; b < 3; ++b) {
    int line_number = 0;
    for (const std::string& line : header.blocks[b]) {
      ++line_number;
      if (!line.empty() && line[0] == '.') {
        error = "line " + std::to_string(line_number) + " of header block " +
                std::to_string(b + 1) + " begins with \".\" and would end the block early";
        return std::nullopt;
      }
      // A line end inside the string would start a further line that the test for "." above never
      // saw.
      if (line.find_first_of("\r\n") != std::string::npos) {
        error = "line " + std::to_string(line_number) + " of header block " +
                std::to_string(b + 1) + " holds a line end";
        return std::nullopt;
      }
      out += line;
      out += "\r\n";
    }
    out += ".";
    if (b == 0 && header.mark_number) out += std::to_string(*header.mark_number);
    out += "\r\n";
  }
  return out;
}

std::vector<int> LinesWithBracketTrailBytes(std::string_view sjis) {
  std::vector<int> lines;
  int line = 1;
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    const auto b = static_cast<unsigned char>(sjis[i]);
    if (b == '\n') {
      ++line;
      continue;
    }
    // Both bytes are stepped over together, so a trail byte is never taken for a character of its
    // own. The pair 81 5B, for instance, has "[" as its second byte.
    if (IsShiftJisLeadByte(b) && i + 1 < sjis.size()) {
      const char t = sjis[i + 1];
      // Comparing with the last entry is enough to list a line once, since line numbers only grow.
      if ((t == '[' || t == ']' || t == '{' || t == '}') &&
          (lines.empty() || lines.back() != line)) {
        lines.push_back(line);
      }
      ++i;
    }
  }
  return lines;
}

}  // namespace tolp::tool
