// The command-line definition of the run options that render and trace share.
#include "tools/tolp/run_options.h"

#include <CLI/CLI.hpp>

namespace tolp::tool {

// CLI11 keeps references to the members bound here and fills them while it parses, so this object
// must outlive the parse; Take and clock_given read them afterwards.
void RunOptionArguments::Add(CLI::App& command, const std::string& at_max_time,
                             const std::string& partial) {
  clock_ = command.add_option("--clock", clock_text_, "time of day at time 0 (default 12:00:00)");
  command.add_option("--key", key_texts_, "press KEY at T seconds for HOLD seconds (default 0.1)")
      ->type_name("T:KEY[:HOLD]");
  command
      .add_option("--keys", session_text_,
                  "play the recorded session SESSION (tolp-session/1, or a state file) of FILE: "
                  "its keys, clock and script options, to where it was saved; --key adds keys "
                  "to it")
      ->type_name("SESSION");
  max_time_ = command.add_option("--max-time", max_time_seconds_,
                                 "stop after S seconds of real time (default 300): " + at_max_time);
  command.add_flag("--allow-partial", allow_partial_, "at --max-time " + partial);
}

// An option tests true once it was given, so `--clock 12:00:00` counts as given although it equals
// the default; before Add the pointer is null and the answer is false.
bool RunOptionArguments::clock_given() const { return clock_ && *clock_; }

bool RunOptionArguments::Take(RunOptions& out, std::string* error) const {
  // Written as a negation so that NaN is refused along with 0 and negative numbers.
  if (max_time_ && *max_time_ && !(max_time_seconds_ > 0)) {
    if (error) *error = "--max-time must lie above 0";
    return false;
  }
  out.max_time_seconds = max_time_seconds_;
  out.allow_partial = allow_partial_;
  // Without --clock, `out.clock_us` keeps the value it came with.
  if (clock_ && *clock_ && !ParseTimeOfDay(clock_text_, out.clock_us, error)) return false;
  out.keys.clear();
  // Keys stay in command-line order; a bad one ends the loop with `out` already partly filled, so
  // use it only after true.
  for (const std::string& text : key_texts_) {
    KeyPress key;
    if (!ParseKeyPress(text, key, error)) return false;
    out.keys.push_back(key);
  }
  return true;
}

}  // namespace tolp::tool
