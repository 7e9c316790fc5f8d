// `tolp thumbnail`: a small picture of a presentation, for file managers.
#pragma once

#include <cstdint>
#include <string>

namespace tolp::tool {

/// How far into a presentation the thumbnail looks for a picture (seconds of virtual time) and
/// how long it may take (seconds of real time).
inline constexpr double kThumbnailSearchSeconds = 10;
inline constexpr double kThumbnailMaxRealSeconds = 5;
/// The largest file a thumbnail is made of. The loader reads a file whole before anything runs,
/// so a larger one is refused from its size, before it is read.
inline constexpr std::uint64_t kThumbnailMaxFileBytes = std::uint64_t{64} << 20;

/// Writes to `out` the first frame that is not all one colour within the first 10 s of the
/// presentation's virtual time (else the last frame seen), scaled to fit `size` x `size`, as an
/// RGB PNG. Prints what is wrong on standard error and returns the exit code. The 5 s hold
/// from the start, the load included, and inside a statement: when they pass, the run's stop
/// request ends the statement under way, and the last frame handed over is the thumbnail.
int RunThumbnail(const std::string& file, const std::string& out, int size);

}  // namespace tolp::tool
