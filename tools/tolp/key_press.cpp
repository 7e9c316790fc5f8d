// The key presses of `tolp render --key` and of the C face.
#include "tools/tolp/key_press.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/kernel/keyboard.h"

namespace tolp::tool {
namespace {

// Turns "T:KEY[:HOLD]" into a KeyPress with times in microseconds. ParseKeyPress splits the text
// at its first two colons, checks the times with ParseSeconds and leaves the key to ParseKeyName,
// which sets either virtual_key or character. Names are compared in lower case, changing ASCII
// letters alone.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// The whole text must be a number: "1.5s" fails on the rest, and "1e999" fails because it
// overflows to infinity.
bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out);
}

std::int64_t SecondsToMicros(double s) { return static_cast<std::int64_t>(std::llround(s * 1e6)); }

}  // namespace

// The name and both key fields of out are overwritten even when false is returned.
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
    out.virtual_key = kernel::kVkTab;
  } else if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
             name.find_first_not_of("0123456789", 1) == std::string::npos &&
             std::stoi(name.substr(1)) >= 1 && std::stoi(name.substr(1)) <= 10) {
    const int n = std::stoi(name.substr(1));
    // f5 gives kVkF1 + 4; f10 has its own constant.
    out.virtual_key = n == 10 ? kernel::kVkF10 : kernel::kVkF1 + n - 1;
  } else if (name.size() == 1 &&
             ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    out.character = static_cast<unsigned char>(name[0]);
  } else {
    return false;
  }
  return true;
}

bool ParseKeyPress(const std::string& text, KeyPress& out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = "--key " + text + ": " + why;
    return false;
  };
  const std::size_t first = text.find(':');
  if (first == std::string::npos) return fail("expected T:KEY[:HOLD]");
  // A third colon stays in the hold, so "1:a:2:3" fails on "2:3".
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
    if (!ParseSeconds(text.substr(second + 1), hold) || hold <= 0 || hold > kMaxKeySeconds) {
      return fail("the hold must be a number of seconds above 0 and at most 600");
    }
    // A hold of 0.0000001 seconds rounds to 0 and is raised to 1.
    k.hold_us = std::max<std::int64_t>(1, SecondsToMicros(hold));
  }
  if (!ParseKeyName(name, k)) {
    return fail("unknown key \"" + Lower(name) +
                "\" (space, enter, tab, f1 to f10, a to z, 0 to 9)");
  }
  // Assigned last, so a failed parse leaves out untouched.
  out = k;
  return true;
}

}  // namespace tolp::tool
