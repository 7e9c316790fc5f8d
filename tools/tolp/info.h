// `tolp info`: what a presentation file holds.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/runtime/work_area.h"

namespace tolp::tool {

/// Prints the header values, the chunks, the images, the number of stored palettes, the sounds
/// and the labels of `file`, as text or as one JSON object. Returns the exit code.
int RunInfo(const std::string& file, bool json);

/// The same content as one JSON object, for a prepared presentation.
nlohmann::ordered_json DescribePresentation(const WorkArea& wa);

}  // namespace tolp::tool
