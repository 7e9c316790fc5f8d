// The system's Shift-JIS texts as Qt strings.
#pragma once

#include <QString>

namespace tolp::window {

/// Converts NUL-terminated Shift-JIS (code page 932) text to a QString with iconv; an
/// unconvertible text gives an empty string.
QString FromShiftJis(const char* text);

}  // namespace tolp::window
