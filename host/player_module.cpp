// The player module's entry: binds the engine library by name, as tolp2 does, and plays a file.
#include "host/player_module.h"

#include <QLibrary>
#include <cstdio>
#include <string>

#include "engine/window/exports.h"
#include "host/engine_binding.h"
#include "host/module_search.h"
#include "host/player.h"

// Turns the stages of playing a file into one result code: the library and its entry points are
// bound first, and a failure there returns kPlayerNoEngine before a frame is opened. PlayFile then
// runs the frame to its end, and its result is translated for the caller. TolpPlayFile takes the
// same path with no start asked for.
extern "C" __attribute__((visibility("default"))) int TolpPlayFileAt(const char* file,
                                                                     const std::intptr_t* options,
                                                                     std::int64_t at_us,
                                                                     const char* keys) {
  using namespace tolp;
  // Never unloaded: the engine library stays mapped for the life of the process.
  static QLibrary engine;
  // A later call finds the static library loaded and goes straight to resolving.
  if (!engine.isLoaded() && !host::LoadEngineLibrary(engine)) {
    std::fprintf(stderr, "tolp: the engine library cannot be loaded from %s: %s\n",
                 host::DescribeModuleSearch().c_str(),
                 engine.errorString().toLocal8Bit().constData());
    return host::kPlayerNoEngine;
  }
  host::EngineEntries entries;
  const auto load_file =
      reinterpret_cast<window::LoadFileFn>(engine.resolve(window::kLoadFileName));
  if (host::ResolveEngineEntries(engine, entries) != 0 || !load_file) {
    std::fprintf(stderr, "tolp: the engine library lacks an entry point\n");
    return host::kPlayerNoEngine;
  }
  host::PlayStart start;
  start.at_us = at_us;
  start.keys = keys ? keys : "";
  // The start entry is required only when a start is asked for: at_us 0 looks it up, -1 with null
  // keys does not.
  if (at_us >= 0 || !start.keys.empty()) {
    start.start_at = reinterpret_cast<window::StartAtFn>(engine.resolve(window::kStartAtName));
    if (!start.start_at) {
      std::fprintf(stderr, "tolp: the engine library lacks the entry point %s\n",
                   window::kStartAtName);
      return host::kPlayerNoEngine;
    }
  }
  const int result = host::PlayFile(entries, load_file, file ? file : "", options, start);
  // The load failure is tested first, since every other nonzero result is reported as
  // kPlayerNoDisplay.
  if (result == host::kPlayLoadFailed) return host::kPlayerLoadFailed;
  if (result != 0) return host::kPlayerNoDisplay;
  return host::kPlayerOk;
}

extern "C" __attribute__((visibility("default"))) int TolpPlayFile(const char* file,
                                                                   const std::intptr_t* options) {
  return TolpPlayFileAt(file, options, -1, nullptr);
}
