// `tolp trace`: a presentation run on the virtual clock, each statement printed as it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tolp/run_options.h"

namespace tolp::tool {

struct TraceOptions {
  std::string file;
  std::optional<double> from;   // print from this time on (seconds)
  std::optional<double> until;  // stop the run here (seconds)
  bool json = false;
  std::uint64_t max_lines = 100000;
  RunOptions run;  // --clock, --key, --max-time, --allow-partial, the script options
};

/// What the plain form's columns mean, for the command's help.
extern const char kTraceColumnsHelp[];

/// Traces `options.file` to standard output. Prints what is wrong on standard error and returns
/// the exit code. The lines go out as they come; when --max-time runs out, the trace ends there
/// with exit 3 (with --allow-partial, exit 0 and a warning).
int RunTrace(const TraceOptions& options);

}  // namespace tolp::tool
