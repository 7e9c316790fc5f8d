// `tolp thumbnail`: a small picture of a presentation, for file managers.
#pragma once

#include <string>

namespace tolp::tool {

/// How far into a presentation the thumbnail looks for a picture (seconds of virtual time) and
/// how long it may take (seconds of real time).
inline constexpr double kThumbnailSearchSeconds = 10;
inline constexpr double kThumbnailMaxRealSeconds = 5;

/// Writes to `out` the first frame that is not all one colour within the first 10 s of the
/// presentation's virtual time (else the last frame seen), scaled to fit `size` x `size`, as an
/// RGB PNG. Prints what is wrong on standard error and returns the exit code.
int RunThumbnail(const std::string& file, const std::string& out, int size);

}  // namespace tolp::tool
