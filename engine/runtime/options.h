// The option table of script options and the host's command-line parsing.
#pragma once

#include <array>
#include <cstdint>

#include "engine/kernel/option_table.h"

namespace tolp {

/// The table scripts query: the option table of the platform in force (by default the
/// process's own, all 0 until the host hands over its table).
OptionTable& ProcessOptions();

/// Parses argv[1] .. argv[argc-1] into `table` the way the host does: "-" or "/" then a letter
/// and an optional value. Value addresses point into argv, which must outlive the table.
void ParseCommandLine(int argc, char** argv, OptionTable& table);

}  // namespace tolp
