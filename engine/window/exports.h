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
/// LOADFILE(window, file, reason, reason_size): loads `file` into the engine window `window` (a
/// handle from CREATEWINDOW) and starts it, as the menu's load command does once a file is chosen.
/// 1 when it runs; 0 otherwise, with the reason (and the offset in the file, when one is known)
/// written into `reason` as NUL-terminated text unless `reason` is null.
using LoadFileFn = std::intptr_t (*)(std::intptr_t window, const char* file, char* reason,
                                     std::int32_t reason_size);

/// STARTAT(window, at_us, keys, reason, reason_size): after LOADFILE, puts the presentation of
/// `window` at script time `at_us` and pauses it there (at_us < 0: no move, no pause), after
/// giving it the keys of the session file `keys` (null or empty: none; the session is refused
/// when it is of another presentation). 1 when done; 0 with the reason as LOADFILE gives it.
using StartAtFn = std::intptr_t (*)(std::intptr_t window, std::int64_t at_us, const char* keys,
                                    char* reason, std::int32_t reason_size);

inline constexpr char kRegisterClassName[] = "REGISTERCLASS";
inline constexpr char kCreateWindowName[] = "CREATEWINDOW";
inline constexpr char kSetParamName[] = "SETPARAM";
inline constexpr char kLoadFileName[] = "LOADFILE";
inline constexpr char kStartAtName[] = "STARTAT";

/// Test seam: forgets every registered class, as in a process that never called REGISTERCLASS.
void ForgetRegisteredClasses();

}  // namespace tolp::window

#define TOLP_EXPORT extern "C" __attribute__((visibility("default")))

TOLP_EXPORT std::intptr_t REGISTERCLASS(std::intptr_t application);
TOLP_EXPORT std::intptr_t CREATEWINDOW(std::intptr_t parent, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height);
TOLP_EXPORT std::intptr_t SETPARAM(const std::intptr_t* table);
TOLP_EXPORT std::intptr_t LOADFILE(std::intptr_t window, const char* file, char* reason,
                                   std::int32_t reason_size);
TOLP_EXPORT std::intptr_t STARTAT(std::intptr_t window, std::int64_t at_us, const char* keys,
                                  char* reason, std::int32_t reason_size);
