// `tolp pack`: builds a presentation file from a directory of sources.
#pragma once

#include <string>

namespace tolp::tool {

/// Packs the sources in directory `source_dir` (presentation.json and the files it names) into
/// the presentation file `output`. Prints what is wrong on standard error and returns the
/// process exit code (0, or 2 for bad sources, 3 for files that cannot be read or written).
int RunPack(const std::string& source_dir, const std::string& output);

}  // namespace tolp::tool
