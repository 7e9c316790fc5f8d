// The script options of `tolp play` and `tolp render`, parsed as the host parses its command line.
#pragma once

#include <string>
#include <vector>

#include "engine/runtime/options.h"

namespace tolp::tool {

/// The option table of the script options, read by ParseCommandLine as if they stood behind a
/// program name "tolp". The table points into the object's own copies of the strings, so it is
/// valid for the object's lifetime.
class ScriptOptionTable {
 public:
  explicit ScriptOptionTable(const std::vector<std::string>& script_options) : arguments_{"tolp"} {
    arguments_.insert(arguments_.end(), script_options.begin(), script_options.end());
    std::vector<char*> argv;
    for (std::string& a : arguments_) argv.push_back(a.data());
    argv.push_back(nullptr);
    ParseCommandLine(static_cast<int>(arguments_.size()), argv.data(), table_);
  }
  ScriptOptionTable(const ScriptOptionTable&) = delete;
  ScriptOptionTable& operator=(const ScriptOptionTable&) = delete;

  const OptionTable& table() const { return table_; }

 private:
  std::vector<std::string> arguments_;
  OptionTable table_;
};

}  // namespace tolp::tool
