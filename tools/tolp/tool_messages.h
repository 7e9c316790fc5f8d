// The tool's messages on standard error, all in one style: "tolp COMMAND: TEXT", and
// "tolp COMMAND: warning: TEXT" for what does not change the exit code.
#pragma once

#include <string>
#include <string_view>

namespace tolp::tool {

/// The command named in every message from now on ("info", "render"...); "tolp" alone before.
void SetCommandName(const std::string& name);

/// The line Say would print for `text` ("tolp COMMAND: TEXT" and a line end), not printed.
std::string MessageLine(const std::string& text);

/// `text` as it may be shown on a terminal: control bytes (C0 but the tab, DEL, and the C1
/// controls U+0080-U+009F) and bytes that are not UTF-8 are written as "\x1b", so that a name or
/// key read from a file can neither move the cursor nor retitle, clear or answer the terminal,
/// nor start a line of its own. UTF-8 text is kept as it is.
std::string Printable(std::string_view text);

/// Prints "tolp COMMAND: " and the printf-formatted text (through Printable), and a line end.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Prints "tolp COMMAND: warning: " and the printf-formatted text (through Printable), and a
/// line end.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tolp::tool
