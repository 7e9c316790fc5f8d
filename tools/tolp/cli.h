// The command-line tool: sub-commands and their option parsing.
#pragma once

#include <functional>

#include "tools/tolp/exit_codes.h"

namespace CLI {
class App;
}

namespace tolp::tool {

/// Receives the tool's whole command-line definition (tools/tolp/cli_doc.cpp writes the manual
/// page and the shell completions from it).
using CommandLineVisitor = std::function<void(const CLI::App& app)>;

/// Runs the tool with its command line; returns the process exit code. With `describe`, nothing
/// is parsed or run: `describe` gets the definition, and the result is 0.
int RunTool(int argc, char** argv, const CommandLineVisitor& describe = {});

}  // namespace tolp::tool
