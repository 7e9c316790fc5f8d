// Binding the engine library by name at run time.
#include "host/engine_binding.h"

#include <QString>

#include "engine/window/engine_library.h"
#include "host/module_search.h"

namespace tolp::host {

// Tries the search folders in order and keeps the first library that loads; a file that fails to
// load just moves the search on.
bool LoadEngineLibrary(QLibrary& library) {
  for (const std::filesystem::path& dir : ModuleSearchFolders()) {
    library.setFileName(QString::fromStdString((dir / window::kEngineLibraryName).string()));
    if (library.load()) return true;
  }
  return false;
}

// Returns 0 with all three entries set, or 2, 3 or 4 for the first name that does not resolve.
// That entry is then null and the later ones keep their old values.
int ResolveEngineEntries(QLibrary& library, EngineEntries& entries) {
  entries.register_class =
      reinterpret_cast<window::RegisterClassFn>(library.resolve(window::kRegisterClassName));
  if (!entries.register_class) return 2;
  entries.create_window =
      reinterpret_cast<window::CreateWindowFn>(library.resolve(window::kCreateWindowName));
  if (!entries.create_window) return 3;
  entries.set_param = reinterpret_cast<window::SetParamFn>(library.resolve(window::kSetParamName));
  if (!entries.set_param) return 4;
  return 0;
}

}  // namespace tolp::host
