// The player's keys for moving in time: seeking by 5 s and 1 s, the start, picture steps.
#pragma once

#include <Qt>
#include <cstdint>

namespace tolp::window {

/// What a key asks of the player's time travel.
struct TravelKey {
  enum Kind : std::uint8_t {
    kNone,             // not one of these keys: it goes on to the other shortcuts and the script
    kSeekBy,           // seek by `delta_us` from the time shown
    kSeekToStart,      // seek to script time 0
    kNextPicture,      // while paused: the next moment the shown picture changed
    kPreviousPicture,  // while paused: the moment before it
  };
  Kind kind = kNone;
  std::int64_t delta_us = 0;

  bool operator==(const TravelKey&) const = default;
};

inline constexpr std::int64_t kSeekStepUs = 5'000'000;      // Left, Right
inline constexpr std::int64_t kSeekFineStepUs = 1'000'000;  // Shift+Left, Shift+Right

/// The command of a key press: Left/Right seek 5 s, with Shift 1 s; Home goes to the start
/// (Alt+Home stays the host's full-screen switch); "." and "," step between picture changes.
/// None of these is a key the script's key test reads. The keypad's flag is ignored; any other
/// modifier than the ones named makes it no command.
TravelKey TravelKeyOf(int qt_key, Qt::KeyboardModifiers modifiers);

}  // namespace tolp::window
