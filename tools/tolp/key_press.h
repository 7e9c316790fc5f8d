// The key presses of `tolp render --key` and of the C face: "T:KEY[:HOLD]" and the key names.
#pragma once

#include <cstdint>
#include <string>

namespace tolp::tool {

inline constexpr double kMaxKeySeconds = 600;
inline constexpr std::int64_t kDefaultKeyHoldMicros = 100000;

/// One --key T:KEY[:HOLD].
struct KeyPress {
  std::int64_t at_us = 0;
  std::int64_t hold_us = kDefaultKeyHoldMicros;
  std::string name;
  int virtual_key = -1;         // space, enter, tab, f1-f10: the key-state index
  unsigned char character = 0;  // a-z, 0-9: the typed character
};

/// Parses "T:KEY[:HOLD]" (seconds, a key name, seconds). Returns false with `error` filled.
bool ParseKeyPress(const std::string& text, KeyPress& out, std::string* error);

/// Sets the key of `out` from a key name (space, enter, tab, f1 to f10, a to z, 0 to 9; upper
/// case is read as lower case). Returns false for any other name.
bool ParseKeyName(const std::string& name, KeyPress& out);

}  // namespace tolp::tool
