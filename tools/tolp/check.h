// `tolp check`: likely mistakes in presentations and scripts, found without running them.
#pragma once

#include <string>
#include <vector>

namespace tolp::tool {

/// Checks each file (a presentation, or a script text, with the presentation.json beside it
/// when that names it) and prints every finding on standard output as
/// "FILE:LINE:COLUMN: error|warning: TEXT". Returns 0 when nothing was found, 4 when something
/// was, or 2/3 when a file is no presentation or cannot be read (the highest code of all files).
int RunCheck(const std::vector<std::string>& files);

}  // namespace tolp::tool
