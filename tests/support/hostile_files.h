// Presentations built to cost as much as their format allows: many large images, long scans.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/presentation_builder.h"

namespace tolp::testing {

/// A presentation whose graphics archive holds `count` empty image records covering the whole
/// 640 x 480 canvas (no codes: every pixel transparent), and a script that draws each of them
/// in turn and halts. 4,096 records make a file of about 110 KB.
Bytes ManyFullCanvasImages(int count);

/// Script text that skips a block of `bytes` bytes (a false condition), then halts.
std::string LongBlockSkip(std::size_t bytes);

/// Script text of one key test with `designators` designators (assigned to variable 1), then a
/// halt.
std::string LongDesignatorRun(std::size_t designators);

}  // namespace tolp::testing
