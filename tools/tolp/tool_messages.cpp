// The tool's messages on standard error.
#include "tools/tolp/tool_messages.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace tolp::tool {
namespace {

// Builds the tool's one-line messages and makes the text in them fit for a terminal. A formatted
// message is expanded in full, passed through the escaping, prefixed with the tool and command
// name, and written to standard error. The command name is shared state that nothing here locks,
// so it has to be set before parallel workers start to print. Only the message text is escaped;
// the command name and kind go out as given.
void PutEscaped(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The length of the UTF-8 sequence at `p` (at most `n` bytes there), or 0 when it is none:
// overlong forms, surrogates and values above U+10FFFF are none.
std::size_t Utf8Length(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  std::size_t length;
  std::uint32_t min, value;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, min = 0x80, value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, min = 0x800, value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, min = 0x10000, value = b & 0x07;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    value = value << 6 | (p[i] & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms: E0 80 80 yields 0, below the minimum of
  // 0x800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

std::string& Name() {
  static std::string name;
  return name;
}

void Print(const char* kind, const char* format, std::va_list args) {
  // Measuring consumes an argument list, so it works on a copy and leaves `args` for the real
  // formatting.
  std::va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  // One write for the whole line, so that lines from parallel workers do not interleave.
  const std::string& name = Name();
  const std::string line =
      "tolp" + (name.empty() ? std::string() : " " + name) + ": " + kind + Printable(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// Newlines are escaped too, as \x0a, so a message cannot spread over several lines; tabs and valid
// UTF-8 pass unchanged.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t') || b == 0x7F) {
        PutEscaped(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(p + i, n - i);
    // Reading p[i + 1] stays in bounds because a nonzero length means the whole sequence is there.
    if (length == 0 || (b == 0xC2 && p[i + 1] < 0xA0)) {  // not UTF-8, or a C1 control
      // An invalid byte is escaped alone and decoding resumes at the next one: FF 41 becomes
      // \xffA.
      for (std::size_t k = 0; k < (length ? length : 1); ++k) PutEscaped(out, p[i + k]);
      i += length ? length : 1;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

void SetCommandName(const std::string& name) { Name() = name; }

// Same form as a line from Say, but returned to the caller instead of written.
std::string MessageLine(const std::string& text) {
  const std::string& name = Name();
  return "tolp" + (name.empty() ? std::string() : " " + name) + ": " + Printable(text) + "\n";
}

void Say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  Print("", format, args);
  va_end(args);
}

void Warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  Print("warning: ", format, args);
  va_end(args);
}

}  // namespace tolp::tool
