// The tool's messages on standard error.
#include "tools/tolp/tool_messages.h"

#include <cstdarg>
#include <cstdio>

namespace tolp::tool {
namespace {

std::string& Name() {
  static std::string name;
  return name;
}

void Print(const char* kind, const char* format, std::va_list args) {
  std::va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  // One write for the whole line, so that lines from parallel workers do not interleave.
  const std::string& name = Name();
  const std::string line =
      "tolp" + (name.empty() ? std::string() : " " + name) + ": " + kind + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void SetCommandName(const std::string& name) { Name() = name; }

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
