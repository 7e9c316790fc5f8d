// The command-line tool: sub-commands and their option parsing.
#pragma once

#include "tools/tolp/exit_codes.h"

namespace tolp::tool {

/// Runs the tool with its command line; returns the process exit code.
int RunTool(int argc, char** argv);

}  // namespace tolp::tool
