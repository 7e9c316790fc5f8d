// `tolp play`: the player window with a presentation loaded at once.
#pragma once

#include <string>
#include <vector>

namespace tolp::tool {

/// Opens the player window, loads `file` and runs until the window is closed. `script_options`
/// are parsed as the host parses its command line. Returns the process exit code.
int RunPlay(const std::string& file, const std::vector<std::string>& script_options);

}  // namespace tolp::tool
