// `tolp play`: the player frame with a presentation loaded at once, through the engine library.
#include "tools/tolp/play.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/tolp/exit_codes.h"
#include "tools/tolp/script_options.h"

#ifdef TOLP_HAVE_QT
#include <QLibrary>

#include "engine/window/engine_library.h"
#include "engine/window/exports.h"
#endif

namespace tolp::tool {

#ifdef TOLP_HAVE_QT
int RunPlay(const std::string& file, const std::vector<std::string>& script_options) {
  // Only the name is looked at here (nothing is opened); the player's loader refuses what is
  // not a regular file again on the file it opens.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) {
    std::fprintf(stderr, "tolp: %s: no such file\n", file.c_str());
    return kExitIo;
  }
  if (!std::filesystem::is_regular_file(status)) {
    std::fprintf(stderr, "tolp: %s: not a regular file\n", file.c_str());
    return kExitIo;
  }
  // The table points into `options`, which stays alive for the whole run.
  const ScriptOptionTable options(script_options);
  const bool has_options = !script_options.empty();

  QLibrary engine(window::EngineLibraryName());
  if (!engine.load()) {
    std::fprintf(stderr, "tolp: the engine library cannot be loaded: %s\n",
                 engine.errorString().toLocal8Bit().constData());
    return kExitIo;
  }
  auto play = reinterpret_cast<window::PlayFileFn>(engine.resolve(window::kPlayFileName));
  if (!play) {
    std::fprintf(stderr, "tolp: the engine library has no %s entry\n", window::kPlayFileName);
    return kExitIo;
  }
  const std::intptr_t result =
      play(file.c_str(), has_options ? options.table().entries.data() : nullptr);
  if (result == window::kPlayLoadFailed) return kExitBadPresentation;
  if (result != 0) {
    std::fprintf(stderr, "tolp: no display to open the player on (try `tolp render`)\n");
    return kExitUsage;
  }
  return kExitOk;
}

#else

int RunPlay(const std::string&, const std::vector<std::string>&) {
  std::fprintf(stderr, "tolp: this build has no player window (built without Qt)\n");
  return kExitUsage;
}

#endif

}  // namespace tolp::tool
