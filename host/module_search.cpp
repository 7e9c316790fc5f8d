// The search for private modules relative to the running executable.
#include "host/module_search.h"

#include <unistd.h>

#include <system_error>

namespace tolp::host {

// Derives the module folders from the link /proc/self/exe and takes the first readable match; the
// list is rebuilt on each call, and an unreadable link leaves it empty, so no module is found.
std::vector<std::filesystem::path> ModuleSearchFolders() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.is_absolute()) return {};
  const std::filesystem::path dir = exe.parent_path();
  // The ".." is folded in text alone: /opt/x/bin gives /opt/x/lib/tolp, whether or not that folder
  // exists.
  return {dir, (dir / ".." / "lib" / "tolp").lexically_normal()};
}

std::filesystem::path FindModule(const std::string& file_name) {
  for (const std::filesystem::path& dir : ModuleSearchFolders()) {
    const std::filesystem::path candidate = dir / file_name;
    // This tests reading only; a hit does not mean the file loads.
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return {};
}

std::string DescribeModuleSearch() {
  const std::vector<std::filesystem::path> folders = ModuleSearchFolders();
  if (folders.empty()) return "nowhere (the program's own path cannot be read)";
  std::string text = "beside the program (" + folders[0].string() + ")";
  for (std::size_t i = 1; i < folders.size(); ++i) text += " or in " + folders[i].string();
  return text;
}

}  // namespace tolp::host
