// The engine library's exported entry points.
#include "engine/window/exports.h"

#include <SDL.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/beep.h"
#include "engine/kernel/platform.h"
#include "engine/platform/sdl_audio_device.h"
#include "engine/runtime/options.h"
#include "engine/window/engine_window.h"
#include "engine/window/tone_beeper.h"

namespace tolp::window {
namespace {

// The classes REGISTERCLASS has registered. This is the host's contract: a host registers the
// engine's window class once for its process and then creates any number of windows of it
// with CREATEWINDOW, from whichever of its windows; no window exists yet to own the record, so
// it belongs to the library (ForgetRegisteredClasses is the host's way to unregister).
std::mutex g_classes_mutex;
std::set<std::string>& RegisteredClasses() {
  static std::set<std::string> classes;
  return classes;
}

/// The library's audio output and beeper, installed as the platform when the library is first
/// used (an audio device the process has installed already is kept). Never freed: the record
/// may be in use until the very end. Once per process, not per window: the sound card and the
/// speaker are the process's (SDL's audio subsystem and its signal hint are process-wide), and
/// every window's playback takes them from these defaults of the platform record.
void InstallPlatformServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    // SDL would otherwise take SIGINT and SIGTERM for its own event queue, which nobody reads
    // here: the program could then not be interrupted or terminated.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    kernel::Platform services;
    if (kernel::GetAudioDevice() == nullptr) services.audio = new sound::SdlAudioDevice();
    services.beeper = new ToneBeeper();
    static_cast<void>(new kernel::ScopedPlatform(services));
  });
}

}  // namespace

void ForgetRegisteredClasses() {
  std::lock_guard lock(g_classes_mutex);
  RegisteredClasses().clear();
}

}  // namespace tolp::window

using namespace tolp;

TOLP_EXPORT std::intptr_t REGISTERCLASS(std::intptr_t application) {
  auto* app = reinterpret_cast<QApplication*>(application);
  if (!app || app != QCoreApplication::instance()) return 0;
  window::InstallPlatformServices();
  std::lock_guard lock(window::g_classes_mutex);
  window::RegisteredClasses().insert(window::kEngineClassName);
  return 1;
}

TOLP_EXPORT std::intptr_t CREATEWINDOW(std::intptr_t parent, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height) {
  {
    std::lock_guard lock(window::g_classes_mutex);
    if (window::RegisteredClasses().count(window::kEngineClassName) == 0) return 0;
  }
  auto* parent_widget = reinterpret_cast<QWidget*>(parent);
  auto* engine = new window::EngineWindow(parent_widget);
  engine->setGeometry(x, y, width, height);
  if (engine->OnCreate() != 0) {
    delete engine;
    return 0;
  }
  engine->lower();
  engine->show();
  engine->setFocus(Qt::OtherFocusReason);
  return reinterpret_cast<std::intptr_t>(engine);
}

TOLP_EXPORT std::intptr_t SETPARAM(const std::intptr_t* table) {
  if (table) {
    auto& entries = ProcessOptions().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = table[i];
  }
  return 1;
}

TOLP_EXPORT std::intptr_t LOADFILE(std::intptr_t window, const char* file, char* reason,
                                   std::int32_t reason_size) {
  auto report = [reason, reason_size](const std::string& text) {
    if (reason && reason_size > 0) {
      std::snprintf(reason, std::size_t(reason_size), "%s", text.c_str());
    }
    return std::intptr_t{0};
  };
  auto* engine = reinterpret_cast<window::EngineWindow*>(window);
  if (!engine || !engine->playback()) {
    return report("the engine window could not be created (see tolp.err)");
  }
  if (!file) return report("no file given");
  if (engine->Load(file)) return 1;
  return report(kernel::DescribeLoadFailure(engine->playback()->load_diagnostic()));
}

TOLP_EXPORT std::intptr_t STARTAT(std::intptr_t window, std::int64_t at_us, const char* keys,
                                  char* reason, std::int32_t reason_size) {
  auto* engine = reinterpret_cast<window::EngineWindow*>(window);
  std::string why = "the engine window could not be created (see tolp.err)";
  if (engine && engine->StartAt(at_us, keys ? keys : "", &why)) return 1;
  if (reason && reason_size > 0) std::snprintf(reason, std::size_t(reason_size), "%s", why.c_str());
  return 0;
}
