// Regression tests built from the inputs that found faults (fuzzing, sanitizer runs, probes).
// Each comment names the fault and the input that found it.
#include <gtest/gtest.h>

#include <string>

#include "engine/runtime/loader.h"
#include "tests/support/presentation_builder.h"

namespace tolp {
namespace {

// Found by a probe under AddressSanitizer: a directory given as the presentation opens for
// reading, and the size found by seeking to its end is 2^63 - 1, for which the loader asks the
// allocator (AddressSanitizer: allocation-size-too-big in ReadWholeFile, loader.cpp). The load
// must fail as an unreadable file, without that allocation: the loader now refuses any name that
// is not a regular file before it opens it.
TEST(Regression, ADirectoryIsRefusedAsAFileThatCannotBeRead) {
  testing::TempDir dir;
  auto wa = CreateWorkArea();
  wa->file.file_name = dir.path();
  EXPECT_EQ(PreparePresentation(*wa), 0);
  EXPECT_EQ(wa->file.diagnostic.reason.find("out of memory"), std::string::npos)
      << wa->file.diagnostic.reason;
  EXPECT_EQ(wa->file.script_text, nullptr);
}

}  // namespace
}  // namespace tolp
