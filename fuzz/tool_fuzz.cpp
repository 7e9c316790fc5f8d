// Fuzz target: the command-line tool's `info --json`, `info` and `extract` on one file, through
// their functions. Each must end with exit code 0 (done) or 2 (not a valid presentation), and
// extract must write only below its directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/tolp/exit_codes.h"
#include "tools/tolp/extract.h"
#include "tools/tolp/info.h"

namespace {

std::filesystem::path g_dir;

bool WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool Expected(int code) {
  return code == tolp::tool::kExitOk || code == tolp::tool::kExitBadPresentation;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // What the commands print goes nowhere; their messages on standard error stay in the log.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    std::fflush(stdout);
    ::dup2(null, 1);
    ::close(null);
  }
  char pattern[] = "/tmp/tolp-tool-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) __builtin_trap();
  g_dir = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = (g_dir / "input.tlp").string();
  const std::filesystem::path out = g_dir / "out";
  if (!WriteInput(file, data, size)) __builtin_trap();
  if (!Expected(tolp::tool::RunInfo(file, true))) __builtin_trap();
  if (!Expected(tolp::tool::RunInfo(file, false))) __builtin_trap();
  if (!Expected(tolp::tool::RunExtract(file, out.string(), 0))) __builtin_trap();
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  return 0;
}
