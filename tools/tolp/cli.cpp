// The command-line tool's sub-commands.
#include "tools/tolp/cli.h"

#include <cstdio>

namespace tolp::tool {

int RunTool(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "tolp: no sub-commands yet\n");
  return kExitUsage;
}

}  // namespace tolp::tool
