// The error log "tolp.err": set-up failures appended as Shift-JIS lines.
#pragma once

namespace tolp::kernel {

/// The log's file name, relative to the process's current directory.
inline constexpr char kErrorLogName[] = "tolp.err";

/// Where set-up failures go.
class ErrorLog {
 public:
  virtual ~ErrorLog() = default;
  /// Appends one message (Shift-JIS bytes, NUL-terminated, ending in a line feed).
  virtual void Append(const char* message) = 0;
};

/// The file "tolp.err" in the current directory, opened ("a+") and closed for every message. A
/// log that cannot be opened is skipped without any other report.
class FileErrorLog final : public ErrorLog {
 public:
  void Append(const char* message) override;
};

/// Appends one message to the error log of the platform in force.
void LogError(const char* message);

}  // namespace tolp::kernel
