// The option table of script options and the host's command-line parsing.
#pragma once

#include <array>
#include <cstdint>

namespace tolp {

/// One entry per byte value: 0 = absent, -1 = present without a value, otherwise the address of
/// the option's value text; entry 0 is 1 after a lone switch character.
struct OptionTable {
  std::array<std::intptr_t, 256> entries{};
};

/// The process-wide copy that scripts query; all 0 until the host hands over its table.
OptionTable& ProcessOptions();

/// Parses argv[1] .. argv[argc-1] into `table` the way the host does: "-" or "/" then a letter
/// and an optional value. Value addresses point into argv, which must outlive the table.
void ParseCommandLine(int argc, char** argv, OptionTable& table);

}  // namespace tolp
