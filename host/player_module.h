// The player module libtolp_player.so, which `tolp play` loads: its file name and entry point.
#pragma once

#include <cstdint>

namespace tolp::host {

inline constexpr char kPlayerModuleName[] = "libtolp_player.so";
inline constexpr char kPlayerModuleEntry[] = "TolpPlayFile";

/// TolpPlayFile(file, options): binds the engine library by name, opens the player frame, loads
/// `file` (none when null or empty) and runs until the frame is closed. `options` (256 entries)
/// is handed over with SETPARAM unless null.
using PlayFileFunction = int (*)(const char* file, const std::intptr_t* options);

inline constexpr char kPlayerModuleEntryAt[] = "TolpPlayFileAt";
/// TolpPlayFileAt(file, options, at_us, keys): TolpPlayFile, then the presentation put at
/// script time `at_us` and paused there (none when negative), with the keys of the session
/// file `keys` (none when null or empty). A start that is refused is a failed load.
using PlayFileAtFunction = int (*)(const char* file, const std::intptr_t* options,
                                   std::int64_t at_us, const char* keys);

/// TolpPlayFile's results.
inline constexpr int kPlayerOk = 0;
inline constexpr int kPlayerNoEngine = 1;    // the engine library is missing or lacks an entry
inline constexpr int kPlayerLoadFailed = 2;  // the file did not load (the reason was printed)
inline constexpr int kPlayerNoDisplay = -1;  // no display to open the frame on

}  // namespace tolp::host
