// The exclusive section shared by composition, the display side and the mixing pass.
#pragma once

#include <mutex>

namespace tolp::kernel {

/// The one process-wide lock that stands in for "no other thread runs": the interpreter holds
/// it while it writes the display image and palette, the display side while it reads them, and
/// the audio thread for each mixing pass. Hold it only for a few instructions or one pass.
std::mutex& ExclusiveSection();

}  // namespace tolp::kernel
