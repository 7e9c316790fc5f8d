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
#include "engine/runtime/loader.h"
#include "engine/runtime/options.h"
#include "engine/sound/sdl_audio_device.h"
#include "engine/window/engine_window.h"
#include "engine/window/tone_beeper.h"
#include "host/frame_window.h"


namespace tolp::window {
namespace {

std::mutex g_classes_mutex;
std::set<std::string>& RegisteredClasses() {
  static std::set<std::string> classes;
  return classes;
}

/// The library's audio output and beeper, installed as the platform when the library is first
/// used (an audio device the process has installed already is kept). Never freed: the record
/// may be in use until the very end.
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

TOLP_EXPORT std::intptr_t PLAYFILE(const char* file, const std::intptr_t* options) {
  static int argc = 1;
  static char program_name[] = "tolp";
  static char* argv[] = {program_name, nullptr};
  host::EngineEntries entries{&REGISTERCLASS, &CREATEWINDOW, &SETPARAM};
  const std::string file_name = file ? file : "";
  return host::RunFrame(argc, argv, entries, options, [&file_name](std::intptr_t handle) {
    auto* engine = reinterpret_cast<window::EngineWindow*>(handle);
    if (!engine || !engine->work_area()) {
      std::fprintf(stderr, "tolp: the engine window could not be created (see tolp.err)\n");
      return false;
    }
    if (engine->Load(file_name)) return true;
    const auto& d = engine->work_area()->file.diagnostic;
    if (d.failed) {
      std::fprintf(stderr, "tolp: %s: %s (at offset %llu)\n", file_name.c_str(), d.reason.c_str(),
                   static_cast<unsigned long long>(d.offset));
    } else {
      std::fprintf(stderr, "tolp: %s: cannot be loaded\n", file_name.c_str());
    }
    return false;
  });
}
