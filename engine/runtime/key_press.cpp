// Key presses written as text, and the key names.
#include "engine/runtime/key_press.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/kernel/keyboard.h"

namespace tolp {
namespace {

// Changes only the ASCII letters A to Z, whatever the locale; other bytes pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Takes the text only when strtod consumes it to its end, so "1.5s" is refused. The empty text
// needs its own test: strtod would stop at the terminator at once and it would pass as 0. The
// finite test refuses "inf", "nan" and overflow such as "1e999".
bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);  // a std::string: terminated
  return end && *end == '\0' && std::isfinite(out);
}

// Rounds to the nearest microsecond instead of cutting; ParseKeyPress checks the range first, so
// the product stays far inside 64 bits.
std::int64_t SecondsToMicros(double s) { return static_cast<std::int64_t>(std::llround(s * 1e6)); }

// f1 to f10 by their number.
int FunctionKey(int n) { return n == 10 ? kernel::kVkF10 : kernel::kVkF1 + n - 1; }

}  // namespace

// On success exactly one of virtual_key and character is set. The name and both key fields are
// overwritten even when the result is false; the times are left alone.
bool ParseKeyName(const std::string& text, KeyPress& out) {
  const std::string name = Lower(text);
  out.name = name;
  out.virtual_key = -1;
  out.character = 0;
  if (name == "space") {
    out.virtual_key = kernel::kVkSpace;
  } else if (name == "enter") {
    out.virtual_key = kernel::kVkEnter;
  } else if (name == "tab") {
    // At least two characters are required, so that a lone "f" reaches the letter branch below.
    out.virtual_key = kernel::kVkTab;
  } else if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
             name.find_first_not_of("0123456789", 1) == std::string::npos) {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) n = n * 10 + (name[i] - '0');
    // Refuses "f0" and "f11" to "f99", which the length and digit tests let through.
    if (n < 1 || n > 10) return false;
    out.virtual_key = FunctionKey(n);
  } else if (name.size() == 1 &&
             ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    out.character = static_cast<unsigned char>(name[0]);
  } else {
    return false;
  }
  return true;
}

std::string KeyNameOf(const KeyEvent& event) {
  // An event carrying both a key index and a character matches no single name.
  if (event.virtual_key >= 0 && event.character) return "";
  if (event.virtual_key == kernel::kVkSpace) return "space";
  if (event.virtual_key == kernel::kVkEnter) return "enter";
  if (event.virtual_key == kernel::kVkTab) return "tab";
  for (int n = 1; n <= 10; ++n) {
    if (event.virtual_key == FunctionKey(n)) return "f" + std::to_string(n);
  }
  if (event.virtual_key >= 0) return "";
  const unsigned char c = event.character;
  // An upper-case character gets no name here, since nothing lowers it first.
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, static_cast<char>(c));
  return "";
}

// Leaves `out` untouched when the key has no name.
bool KeyPressOf(const KeyEvent& event, KeyPress& out) {
  std::string name = KeyNameOf(event);
  if (name.empty()) return false;
  out.at_us = event.at_us;
  out.hold_us = event.hold_us;
  out.name = std::move(name);
  out.virtual_key = event.virtual_key;
  out.character = event.character;
  return true;
}

// "1.5:F3:0.25" gives at_us 1500000, hold_us 250000 and the name "f3". `out` is written only once
// every part has passed, and `error` may be null.
bool ParseKeyPress(const std::string& text, KeyPress& out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = "--key " + text + ": " + why;
    return false;
  };
  const std::size_t first = text.find(':');
  if (first == std::string::npos) return fail("expected T:KEY[:HOLD]");
  const std::size_t second = text.find(':', first + 1);
  const std::string time_text = text.substr(0, first);
  const std::string name =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  double at = 0;
  if (!ParseSeconds(time_text, at) || at < 0 || at > kMaxKeySeconds) {
    return fail("the time must be a number of seconds from 0 to 600");
  }
  KeyPress k;
  k.at_us = SecondsToMicros(at);
  if (second != std::string::npos) {
    double hold = 0;
    // A third colon stays in this text and makes the number fail, as does an empty hold ("1:a:").
    if (!ParseSeconds(text.substr(second + 1), hold) || hold <= 0 || hold > kMaxKeySeconds) {
      return fail("the hold must be a number of seconds above 0 and at most 600");
    }
    // A positive hold under half a microsecond rounds to 0, so it is raised to 1.
    k.hold_us = std::max<std::int64_t>(1, SecondsToMicros(hold));
  }
  if (!ParseKeyName(name, k)) {
    return fail("unknown key \"" + Lower(name) +
                "\" (space, enter, tab, f1 to f10, a to z, 0 to 9)");
  }
  out = k;
  return true;
}

}  // namespace tolp
