// The tool's messages on standard error, all in one style: "tolp COMMAND: TEXT", and
// "tolp COMMAND: warning: TEXT" for what does not change the exit code.
#pragma once

#include <string>

namespace tolp::tool {

/// The command named in every message from now on ("info", "render"...); "tolp" alone before.
void SetCommandName(const std::string& name);

/// Prints "tolp COMMAND: " and the printf-formatted text, and a line end.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Prints "tolp COMMAND: warning: " and the printf-formatted text, and a line end.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tolp::tool
