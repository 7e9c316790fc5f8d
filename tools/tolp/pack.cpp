// `tolp pack`.
#include "tools/tolp/pack.h"

#include <cstdio>

namespace tolp::tool {

int RunPack(const std::string&, const std::string&) {
  std::fprintf(stderr, "tolp: pack is not available yet\n");
  return 2;
}

}  // namespace tolp::tool
