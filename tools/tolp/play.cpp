// `tolp play`: the player frame with a presentation loaded at once, through the player module.
#include "tools/tolp/play.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/module_search.h"
#include "host/player_module.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/script_options.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

/// The latest moment --at takes: a day of script time, as sessions keep.
constexpr double kMaxAtSeconds = 86400;

}  // namespace

int RunPlay(const std::string& file, const std::vector<std::string>& script_options) {
  return RunPlay(file, script_options, PlayAt{});
}

#ifdef TOLP_HAVE_PLAYER
int RunPlay(const std::string& file, const std::vector<std::string>& script_options,
            const PlayAt& at) {
  // Only the name is looked at here (nothing is opened); the player's loader refuses what is
  // not a regular file again on the file it opens.
  // No file: the player opens empty (as from a desktop menu).
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (!file.empty() && !std::filesystem::exists(status)) {
    Say("%s: no such file", file.c_str());
    return kExitIo;
  }
  if (!file.empty() && !std::filesystem::is_regular_file(status)) {
    Say("%s: not a regular file", file.c_str());
    return kExitIo;
  }
  const bool starts = at.at_seconds >= 0 || !at.keys.empty();
  if (starts && file.empty()) {
    Say("--at and --keys need a FILE");
    return kExitUsage;
  }
  if (!(at.at_seconds <= kMaxAtSeconds)) {
    Say("--at must lie from 0 to %.0f seconds", kMaxAtSeconds);
    return kExitUsage;
  }
  if (!at.keys.empty() && !std::filesystem::is_regular_file(at.keys, ec)) {
    Say("%s: no such session file", at.keys.c_str());
    return kExitIo;
  }
  // The table points into `options`, which stays alive for the whole run.
  const ScriptOptionTable options(script_options);
  const bool has_options = !script_options.empty();

  // Qt, SDL and the engine come in only here, with the player module: the other commands
  // start without them.
  const std::filesystem::path module = host::FindModule(host::kPlayerModuleName);
  if (module.empty()) {
    Say("the player module %s is not installed %s", host::kPlayerModuleName,
        host::DescribeModuleSearch().c_str());
    return kExitIo;
  }
  // Without a display there is nothing to open: said once, here, before Qt is loaded. The
  // frame looks at the same settings (host/frame_window.cpp).
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
      !std::getenv("WAYLAND_DISPLAY")) {
    Say("no display to open the player on (try `tolp render`)");
    return kExitUsage;
  }

  // Never closed: the player's threads and Qt live in it until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    Say("the player module cannot be loaded: %s", ::dlerror());
    return kExitIo;
  }
  auto play =
      reinterpret_cast<host::PlayFileAtFunction>(::dlsym(handle, host::kPlayerModuleEntryAt));
  if (!play) {
    Say("%s has no entry %s", module.c_str(), host::kPlayerModuleEntryAt);
    return kExitIo;
  }
  // Whole microseconds, as sessions keep times.
  const std::int64_t at_us =
      at.at_seconds < 0 ? -1 : static_cast<std::int64_t>(std::llround(at.at_seconds * 1e6));
  switch (play(file.c_str(), has_options ? options.table().entries.data() : nullptr, at_us,
               at.keys.empty() ? nullptr : at.keys.c_str())) {
    case host::kPlayerOk:
      return kExitOk;
    case host::kPlayerLoadFailed:
      return kExitBadPresentation;
    case host::kPlayerNoEngine:
      return kExitIo;
    default:
      return kExitUsage;  // the frame has said why
  }
}

#else

int RunPlay(const std::string&, const std::vector<std::string>&, const PlayAt&) {
  Say("this build has no player window (built without Qt)");
  return kExitUsage;
}

#endif

}  // namespace tolp::tool
