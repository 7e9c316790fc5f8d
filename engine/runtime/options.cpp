// The process-wide option table and the command-line parsing shared by the host and the tool.
#include "engine/runtime/options.h"

#include <cstdint>

#include "engine/kernel/platform.h"

namespace tolp {

OptionTable& ProcessOptions() { return *kernel::CurrentPlatform().options; }

void ParseCommandLine(int argc, char** argv, OptionTable& table) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg || (arg[0] != '-' && arg[0] != '/')) continue;
    if (arg[1] == '\0') {
      table.entries[0] = 1;
      continue;
    }
    unsigned char letter = static_cast<unsigned char>(arg[1]);
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<unsigned char>(letter + 32);
    table.entries[letter] = arg[2] == '\0' ? -1 : reinterpret_cast<std::intptr_t>(arg + 2);
  }
}

}  // namespace tolp
