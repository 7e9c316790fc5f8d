// The name by which hosts bind the engine library.
#pragma once

namespace tolp::window {

/// The engine library's module name. QLibrary adds the platform's prefix and suffix
/// (libTOLP.so here); hosts look for it in the program's private module folders
/// (host/module_search.h), never on the library search path or in the current directory.
inline constexpr char kEngineLibraryName[] = "TOLP";

}  // namespace tolp::window
