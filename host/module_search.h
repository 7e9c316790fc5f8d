// Where the programs find their private modules: the engine library and the loadable modules.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolp::host {

/// The folders searched for a private module, in order: the folder of the running executable
/// (the build folder, or a copied program with its modules beside it), then `../lib/tolp`
/// relative to it (an installed tree under any prefix). Both come from the executable's own
/// path (/proc/self/exe, symbolic links resolved); the current directory and the library search
/// path are never searched. Empty when the executable's path cannot be read.
std::vector<std::filesystem::path> ModuleSearchFolders();

/// The first readable `file_name` in ModuleSearchFolders(), or an empty path when none holds it.
std::filesystem::path FindModule(const std::string& file_name);

/// "beside the program (DIR) or in DIR2": the folders searched, for messages.
std::string DescribeModuleSearch();

}  // namespace tolp::host
