// The error log "tolp.err": set-up failures appended as Shift-JIS lines.
#pragma once

namespace tolp::kernel {

/// The log's file name, relative to the process's current directory.
inline constexpr char kErrorLogName[] = "tolp.err";

/// Appends one message (Shift-JIS bytes, NUL-terminated, ending in a line feed) to "tolp.err",
/// opening and closing the file for every message. A log that cannot be opened is skipped
/// without any other report.
void LogError(const char* message);

}  // namespace tolp::kernel
