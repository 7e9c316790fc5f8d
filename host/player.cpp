// The player of `tolp play`: the frame, then the file loaded into its engine window.
#include "host/player.h"

#include <cstdio>

namespace tolp::host {

// Loading has to wait for the shown hook, because RunFrame hands over the engine window's handle
// only there; a false from the hook becomes the result kPlayLoadFailed.
int PlayFile(const EngineEntries& entries, window::LoadFileFn load_file, const std::string& file,
             const std::intptr_t* options) {
  return PlayFile(entries, load_file, file, options, PlayStart{});
}

int PlayFile(const EngineEntries& entries, window::LoadFileFn load_file, const std::string& file,
             const std::intptr_t* options, const PlayStart& start) {
  // Static because Qt keeps references to argc and argv, which must outlive the application
  // object.
  static int argc = 1;
  static char program_name[] = "tolp";
  static char* argv[] = {program_name, nullptr};
  return RunFrame(argc, argv, entries, options, [&](std::intptr_t engine_window) {
    if (file.empty()) return true;
    char reason[512] = {};
    if (load_file(engine_window, file.c_str(), reason, sizeof reason) != 0) {
      // Time 0 is a real start; only a negative time with no keys skips it.
      if (!start.start_at || (start.at_us < 0 && start.keys.empty())) return true;
      if (start.start_at(engine_window, start.at_us, start.keys.c_str(), reason, sizeof reason))
        return true;
    }
    std::fprintf(stderr, "tolp: %s: %s\n", file.c_str(), reason);
    return false;
  });
}

}  // namespace tolp::host
