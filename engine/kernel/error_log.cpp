// Appending messages to the error log.
#include "engine/kernel/error_log.h"

#include <cstdio>

#include "engine/kernel/platform.h"

namespace tolp::kernel {

void FileErrorLog::Append(const char* message) {
  std::FILE* f = std::fopen(kErrorLogName, "a+");
  if (!f) return;
  std::fputs(message, f);
  std::fclose(f);
}

void LogError(const char* message) { CurrentPlatform().error_log->Append(message); }

}  // namespace tolp::kernel
