// Reading presentation.json: the nesting measured on the text, then nlohmann's parser.
#include "tools/tolp/pack_json.h"

#include <cstddef>

namespace tolp::tool {

bool ParseSourceJson(std::string_view text, nlohmann::json& out, std::string& error) {
  // Brackets inside strings do not nest; a backslash there escapes the next byte.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t line = 1, column = 0;
  for (const char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxSourceJsonDepth) {
        error = "line " + std::to_string(line) + ", column " + std::to_string(column) +
                ": arrays and objects nest deeper than " + std::to_string(kMaxSourceJsonDepth) +
                " levels";
        return false;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  try {
    out = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    error = std::string("is not valid JSON: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace tolp::tool
