// `tolp extract`'s one line of what it wrote, naming what changed form on the way.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"

namespace tolp::tool {
namespace {

using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;

// Extracts a presentation that holds nothing but a script, where the whole line can be compared,
// and then the demo, where the counts and sizes are left out of the match.
TEST(ExtractSummary, SaysWhatWasWritten) {
  TempDir dir;
  ASSERT_TRUE(
      tolp::testing::WriteFile(dir.File("p.tlp"), PresentationBuilder().Script("tc1 \\").Build()));
  const auto r = RunTolp({"extract", dir.File("p.tlp"), dir.File("out")});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The script "tc1 \" is five characters, hence 5 bytes; kinds with nothing to write are still
  // listed, with a count of 0.
  EXPECT_EQ(r.out, dir.File("out") + ": 0 images, 0 palettes, 0 sounds, script.txt (5 bytes)\n");
}

TEST(ExtractSummary, NamesTheAdpcmSoundsWrittenBackAsRawRecords) {
  TempDir dir;
  const auto r = RunTolp({"extract", TOLP_BUILD_DIR "/demo.tlp", dir.File("demo")});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The demo's sounds include ADPCM ones.
  EXPECT_EQ(r.out.rfind(dir.File("demo") + ": ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" sounds, script.txt ("), std::string::npos) << r.out;
  // The closing newline in the pattern ties this note to the end of a line.
  EXPECT_NE(r.out.find(" written back as raw records (the same samples, twice the bytes when "
                       "packed)\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace tolp::tool
