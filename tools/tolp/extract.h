// `tolp extract`: a presentation's images, palettes, sounds and script as the sources of `pack`.
#pragma once

#include <string>

namespace tolp::tool {

/// Writes DIR/presentation.json and DIR/script.txt (the script alone, UTF-8), which `tolp pack
/// DIR` takes as they are, with DIR/images/NNNN.png (indexed, colours of stored palette
/// `palette`, index 255 transparent), DIR/sounds/NNNN.wav (8-bit, the samples the engine plays)
/// and DIR/palettes.json. What the sources cannot express is reported on standard error.
/// SIGINT and SIGTERM stop it between two files, leaving no temporary file, and then end the
/// process by the same signal. Returns the exit code.
int RunExtract(const std::string& file, const std::string& dir, int palette, bool force = false);

}  // namespace tolp::tool
