// `tolp play`.
#include "tools/tolp/play.h"

#include <cstdio>

namespace tolp::tool {

int RunPlay(const std::string&, const std::vector<std::string>&) {
  std::fprintf(stderr, "tolp: play is not available yet\n");
  return 1;
}

}  // namespace tolp::tool
