// The options of a run on the virtual clock that render and trace share (the time of day, the
// keys, the real-time limit, the script options) and their command-line definition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tolp/render.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tolp::tool {

struct RunOptions {
  std::int64_t clock_us = kernel::VirtualClock::kNoon;  // time of day at time 0
  std::vector<KeyPress> keys;
  double max_time_seconds = kDefaultMaxRenderRealSeconds;  // real time the run may take
  bool allow_partial = false;  // at --max-time: keep what was done, exit 0 with a warning
  std::vector<std::string> script_options;
};

/// --clock, --key, --keys, --max-time and --allow-partial of one command, read into a
/// RunOptions (all but --keys, whose session the command reads for its file).
class RunOptionArguments {
 public:
  /// Adds the options to `command`; `at_max_time` and `partial` end the help of --max-time and
  /// --allow-partial (what the command does when the time runs out, without and with it).
  void Add(CLI::App& command, const std::string& at_max_time, const std::string& partial);
  /// After parsing: checks what was given and fills `out` (all but the script options).
  /// Returns false with `error` filled.
  bool Take(RunOptions& out, std::string* error) const;
  /// After parsing: whether --clock was given.
  bool clock_given() const;
  /// After parsing: the --keys SESSION given, or empty.
  const std::string& session() const { return session_text_; }

 private:
  std::string clock_text_;
  std::vector<std::string> key_texts_;
  std::string session_text_;
  double max_time_seconds_ = kDefaultMaxRenderRealSeconds;
  bool allow_partial_ = false;
  CLI::Option* clock_ = nullptr;
  CLI::Option* max_time_ = nullptr;
};

}  // namespace tolp::tool
