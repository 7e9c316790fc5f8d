// The engine library's exported entry points, as the host and the tool bind them by name.
#pragma once

#include <cstdint>

namespace tolp::window {

/// REGISTERCLASS(application): registers the engine window class "TolpDllVersion1.00.01" for
/// the given QApplication; nonzero when registered.
using RegisterClassFn = std::intptr_t (*)(std::intptr_t application);
/// CREATEWINDOW(parent, x, y, width, height): the engine window as a visible child of the parent
/// QWidget, behind its siblings; its handle, or 0 when it could not be created.
using CreateWindowFn = std::intptr_t (*)(std::intptr_t parent, std::int32_t x, std::int32_t y,
                                         std::int32_t width, std::int32_t height);
/// SETPARAM(table): copies 256 option entries into the engine's option table; always 1.
using SetParamFn = std::intptr_t (*)(const std::intptr_t* table);
/// PLAYFILE(file, options): opens the player frame with the engine window, loads `file` at once
/// and runs until the frame is closed. `options` (256 entries) is handed over with SETPARAM
/// unless null. Returns 0 after a normal end, 2 when the file did not load (the reason on
/// standard error), -1 when no display could be opened.
using PlayFileFn = std::intptr_t (*)(const char* file, const std::intptr_t* options);

inline constexpr char kRegisterClassName[] = "REGISTERCLASS";
inline constexpr char kCreateWindowName[] = "CREATEWINDOW";
inline constexpr char kSetParamName[] = "SETPARAM";
inline constexpr char kPlayFileName[] = "PLAYFILE";

/// The exit code of PLAYFILE when the file did not load.
inline constexpr int kPlayLoadFailed = 2;

/// Test seam: forgets every registered class, as in a process that never called REGISTERCLASS.
void ForgetRegisteredClasses();

}  // namespace tolp::window

#define TOLP_EXPORT extern "C" __attribute__((visibility("default")))

TOLP_EXPORT std::intptr_t REGISTERCLASS(std::intptr_t application);
TOLP_EXPORT std::intptr_t CREATEWINDOW(std::intptr_t parent, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height);
TOLP_EXPORT std::intptr_t SETPARAM(const std::intptr_t* table);
TOLP_EXPORT std::intptr_t PLAYFILE(const char* file, const std::intptr_t* options);
