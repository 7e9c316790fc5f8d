// Appending messages to the error log.
#include "engine/kernel/error_log.h"

#include <cstdio>

namespace tolp::kernel {

void LogError(const char* message) {
  std::FILE* f = std::fopen(kErrorLogName, "a+");
  if (!f) return;
  std::fputs(message, f);
  std::fclose(f);
}

}  // namespace tolp::kernel
