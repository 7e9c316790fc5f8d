// presentation.json's text to JSON, its nesting held to what a source file needs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tolp::tool {

/// The deepest nesting of arrays and objects presentation.json may have (it needs 4).
inline constexpr int kMaxSourceJsonDepth = 64;

/// Parses `text` into `out`. Returns false with `error` filled when the text is not JSON, or
/// when arrays and objects nest deeper than kMaxSourceJsonDepth ("line L, column C: ...", the
/// first bracket too deep). The nesting is measured on the text before anything is built, so a
/// file of brackets costs neither the parser's time nor its memory.
bool ParseSourceJson(std::string_view text, nlohmann::json& out, std::string& error);

}  // namespace tolp::tool
