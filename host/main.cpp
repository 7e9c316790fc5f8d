// The host program tolp2: binds the engine library and runs its frame window.
#include <QLibrary>
#include <string>
#include <vector>

#include "engine/runtime/options.h"
#include "host/engine_binding.h"
#include "host/frame_window.h"

int main(int argc, char** argv) {
  // The option table is parsed from a copy of the arguments: QApplication takes its own options
  // out of argv, and the values the table points at must live as long as the program.
  std::vector<std::string> arguments(argv, argv + argc);
  std::vector<char*> argument_pointers;
  for (std::string& a : arguments) argument_pointers.push_back(a.data());
  argument_pointers.push_back(nullptr);
  tolp::OptionTable table;

  QLibrary engine;
  if (!tolp::host::LoadEngineLibrary(engine)) return 1;
  tolp::host::EngineEntries entries;
  if (const int missing = tolp::host::ResolveEngineEntries(engine, entries); missing != 0) {
    engine.unload();
    return missing;
  }

  const bool has_arguments = argc != 1;
  if (has_arguments) tolp::ParseCommandLine(argc, argument_pointers.data(), table);
  const int exit_code =
      tolp::host::RunFrame(argc, argv, entries, has_arguments ? table.entries.data() : nullptr);
  engine.unload();
  return exit_code;
}
