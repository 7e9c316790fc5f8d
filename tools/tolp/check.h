// `tolp check`: a presentation judged at three levels (well-formed, valid, consistent with what
// its metadata says), and likely mistakes in scripts, found without running them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolp {
struct WorkArea;
}

namespace tolp::tool {

/// The levels a file is judged at, in order: each holds only when those before it hold.
enum class CheckLevel {
  kWellFormed,  // the structure: the marks, the header, the chunk table, every record
  kValid,       // the content: the script and what it uses
  kConsistent,  // against the metadata of --expect
};

/// One thing a check found. `offset` is in the file; `line` and `column` are set for findings
/// in the script text (1-based), 0 otherwise.
struct CheckFinding {
  CheckLevel level = CheckLevel::kValid;
  bool error = false;  // else a warning
  std::uint64_t offset = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string text;  // UTF-8
};

/// A pass over a loaded presentation that adds findings. The passes are rows of one table in
/// check.cpp (the structure, the script analysis, ...); a new check is a new row.
using CheckPass = void (*)(const WorkArea& wa, std::vector<CheckFinding>& findings);

struct CheckOptions {
  std::vector<std::string> files;
  bool json = false;
  std::string expect;  // a JSON file of what the metadata says (empty: no consistency check)
};

/// Checks each file (a presentation, or a script text with the presentation.json beside it when
/// that names it). Text: every finding on standard output as "FILE:LINE:COLUMN: error|warning:
/// TEXT" (structure findings as "FILE: error: TEXT"); JSON: one object (schema "tolp-check/1").
/// Returns the code of the worst file:
///   0 well-formed and valid (and consistent with --expect), nothing found;
///   4 well-formed, with findings in the script (errors: not valid; or only warnings);
///   5 valid, but not consistent with --expect;
///   2 a damaged presentation: it carries a mark of the format but its structure is broken;
///   6 not a presentation: no signature (neither "TLP" at 0 nor "TOLP" at 10), not a script;
///   3 a file that cannot be read (missing, not a regular file); 1 a bad --expect file.
int RunCheck(const CheckOptions& options);

/// RunCheck of the files in text form.
int RunCheck(const std::vector<std::string>& files);

}  // namespace tolp::tool
