// The host program tolp2: binds the engine library and runs its frame window.
#include <QLibrary>
#include <string>
#include <vector>

#include "engine/runtime/options.h"
#include "engine/window/engine_library.h"
#include "host/frame_window.h"

int main(int argc, char** argv) {
  // The option table is parsed from a copy of the arguments: QApplication takes its own options
  // out of argv, and the values the table points at must live as long as the program.
  std::vector<std::string> arguments(argv, argv + argc);
  std::vector<char*> argument_pointers;
  for (std::string& a : arguments) argument_pointers.push_back(a.data());
  argument_pointers.push_back(nullptr);
  tolp::OptionTable table;

  QLibrary engine(tolp::window::EngineLibraryName());
  if (!engine.load()) return 1;
  tolp::host::EngineEntries entries;
  entries.register_class =
      reinterpret_cast<tolp::window::RegisterClassFn>(engine.resolve(tolp::window::kRegisterClassName));
  if (!entries.register_class) {
    engine.unload();
    return 2;
  }
  entries.create_window =
      reinterpret_cast<tolp::window::CreateWindowFn>(engine.resolve(tolp::window::kCreateWindowName));
  if (!entries.create_window) {
    engine.unload();
    return 3;
  }
  entries.set_param =
      reinterpret_cast<tolp::window::SetParamFn>(engine.resolve(tolp::window::kSetParamName));
  if (!entries.set_param) {
    engine.unload();
    return 4;
  }

  const bool has_arguments = argc != 1;
  if (has_arguments) tolp::ParseCommandLine(argc, argument_pointers.data(), table);
  const int exit_code = tolp::host::RunFrame(argc, argv, entries,
                                             has_arguments ? table.entries.data() : nullptr);
  engine.unload();
  return exit_code;
}
