// Test parameters printed on one line: test listings are read line by line by ctest's discovery,
// so a script text with a line feed in a parameter's printout would merge test names.
#pragma once

#include <string>
#include <string_view>

namespace tolp::testing {

/// `text` in double quotes with control characters escaped (\n, \r, \t, \xNN).
inline std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace tolp::testing
