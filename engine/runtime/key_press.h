// Key presses written as text: "T:KEY[:HOLD]" (`tolp render --key`, the C face) and the key
// names (space, enter, tab, f1 to f10, a to z, 0 to 9) that sessions and the web player use.
#pragma once

#include <cstdint>
#include <string>

#include "engine/runtime/key_schedule.h"

namespace tolp {

/// The latest time and the longest hold a "T:KEY[:HOLD]" may give, in seconds.
inline constexpr double kMaxKeySeconds = 600;

/// One key press with its name: "T:KEY[:HOLD]", or a key of a session.
struct KeyPress {
  std::int64_t at_us = 0;
  std::int64_t hold_us = kDefaultKeyHoldMicros;
  std::string name;
  int virtual_key = -1;         // space, enter, tab, f1-f10: the key-state index
  unsigned char character = 0;  // a-z, 0-9: the typed character

  /// The event a key schedule applies.
  KeyEvent event() const { return KeyEvent{at_us, hold_us, virtual_key, character}; }
};

/// Parses "T:KEY[:HOLD]" (seconds, a key name, seconds). Returns false with `error` filled.
bool ParseKeyPress(const std::string& text, KeyPress& out, std::string* error);

/// Sets the key of `out` from a key name (space, enter, tab, f1 to f10, a to z, 0 to 9; upper
/// case is read as lower case). Returns false for any other name.
bool ParseKeyName(const std::string& name, KeyPress& out);

/// The name of the key of `event` ("space", "f3", "q"); empty when it has none of the names.
std::string KeyNameOf(const KeyEvent& event);

/// `event` as a key press with its name (a key log written as a session); false when its key
/// has none of the names.
bool KeyPressOf(const KeyEvent& event, KeyPress& out);

}  // namespace tolp
