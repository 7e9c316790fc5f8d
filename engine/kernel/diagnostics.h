// The load's diagnostic channel: why a load failed and where in the file.
#pragma once

#include <cstdint>
#include <string>

namespace tolp::kernel {

/// The first failure of a load: what was wrong and at which offset of the file. Loaders keep
/// their 1/0 results; this record only tells a user (the command-line tool) the reason.
struct LoadDiagnostic {
  bool failed = false;
  std::string reason;          // e.g. "not a presentation: expected \"TOLP\""
  std::uint64_t offset = 0;    // offset in the file
  bool out_of_memory = false;  // the failure was the machine's (an allocation), not the file's

  void Clear() {
    failed = false;
    reason.clear();
    offset = 0;
    out_of_memory = false;
  }
};

/// Records a failure unless an earlier one was recorded; a null channel ignores it.
inline void ReportLoadFailure(LoadDiagnostic* diagnostic, std::uint64_t offset,
                              std::string reason) {
  if (!diagnostic || diagnostic->failed) return;
  diagnostic->failed = true;
  diagnostic->reason = std::move(reason);
  diagnostic->offset = offset;
}

/// ReportLoadFailure for an allocation that failed: the file may be sound.
inline void ReportOutOfMemory(LoadDiagnostic* diagnostic, std::uint64_t offset,
                              std::string reason) {
  if (!diagnostic || diagnostic->failed) return;
  ReportLoadFailure(diagnostic, offset, std::move(reason));
  diagnostic->out_of_memory = true;
}

/// The text of a failed load for a user: "REASON at offset N", or "not a valid presentation"
/// when no reason was recorded. Every front end that reports a failed load in words uses it.
inline std::string DescribeLoadFailure(const LoadDiagnostic& diagnostic) {
  if (!diagnostic.failed || diagnostic.reason.empty()) return "not a valid presentation";
  return diagnostic.reason + " at offset " + std::to_string(diagnostic.offset);
}

}  // namespace tolp::kernel
