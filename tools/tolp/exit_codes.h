// The command-line tool's exit codes, shared by every command.
#pragma once

namespace tolp::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;            // a usage error: unknown option, bad value
inline constexpr int kExitBadPresentation = 2;  // the input is not a valid presentation (or source)
inline constexpr int kExitIo = 3;               // a file that cannot be read or written
inline constexpr int kExitFindings = 4;         // `check` found likely mistakes
inline constexpr int kExitInconsistent = 5;     // `check --expect`: the file is not what it says
inline constexpr int kExitNotPresentation = 6;  // `check`: no signature of the format at all

}  // namespace tolp::tool
