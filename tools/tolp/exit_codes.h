// The command-line tool's exit codes, shared by every command.
#pragma once

namespace tolp::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;            // a usage error: unknown option, bad value
inline constexpr int kExitBadPresentation = 2;  // the input is not a valid presentation (or source)
inline constexpr int kExitIo = 3;               // a file that cannot be read or written
inline constexpr int kExitFindings = 4;         // `check` found likely mistakes

}  // namespace tolp::tool
