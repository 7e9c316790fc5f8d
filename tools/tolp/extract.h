// `tolp extract`: the pictures, palettes, sounds and script text of a presentation as files.
#pragma once

#include <string>

namespace tolp::tool {

/// Writes DIR/images/NNNN.png (indexed, colours of stored palette `palette`, index 255
/// transparent), DIR/palettes.json, DIR/sounds/NNN.wav (8-bit unsigned, 15600 Hz) and
/// DIR/script.txt (header and script text as UTF-8). Returns the exit code.
int RunExtract(const std::string& file, const std::string& dir, int palette);

}  // namespace tolp::tool
