// The command-line tool: sub-commands and their option parsing.
#pragma once

namespace tolp::tool {

/// Exit codes of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitBadPresentation = 2;
inline constexpr int kExitIo = 3;

/// Runs the tool with its command line; returns the process exit code.
int RunTool(int argc, char** argv);

}  // namespace tolp::tool
