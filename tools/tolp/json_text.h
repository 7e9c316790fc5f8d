// Text that goes into the tool's JSON: file names and messages, whose bytes need not be UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tolp::tool {

/// `bytes` as UTF-8 that a JSON string can hold: each sequence that is not UTF-8 becomes U+FFFD,
/// exactly as DumpJson writes such bytes, so that a name read back from the tool's JSON compares
/// equal to JsonText of the name it was written from. Valid UTF-8 comes back unchanged.
std::string JsonText(std::string_view bytes);

/// `json` as text (`indent` as nlohmann's dump takes it), with U+FFFD for any byte sequence in
/// its strings that is not UTF-8, instead of the exception the library throws for one. With
/// `ascii`, every character past ASCII is written as a \u escape (text inside a script file).
template <typename Json>
std::string DumpJson(const Json& json, int indent = -1, bool ascii = false) {
  return json.dump(indent, ' ', ascii, Json::error_handler_t::replace);
}

}  // namespace tolp::tool
