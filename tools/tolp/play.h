// `tolp play`: the player window with a presentation loaded at once.
#pragma once

#include <string>
#include <vector>

namespace tolp::tool {

/// Opens the player window, loads `file` and runs until the window is closed. `script_options`
/// are parsed as the host parses its command line. Returns the process exit code.
int RunPlay(const std::string& file, const std::vector<std::string>& script_options);

/// Where `tolp play` starts: `--at SECONDS` (paused there) and `--keys SESSION.json`.
struct PlayAt {
  double at_seconds = -1;  // none when negative
  std::string keys;        // a session file, or empty
};
int RunPlay(const std::string& file, const std::vector<std::string>& script_options,
            const PlayAt& at);

}  // namespace tolp::tool
