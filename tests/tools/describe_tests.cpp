// A load that only describes the file (info, check): every sound's length as a full load gives
// it, with no samples decoded or kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/presentation_input.h"

namespace tolp::tool {
namespace {

using testing::Bytes;
using testing::TempDir;

TEST(Describe, EverySoundHasItsLengthAndNoSamples) {
  TempDir dir;
  const std::string cut = dir.File("cut.tlp");
  // The demo's raw and ADPCM sounds, and the demo cut inside its sound archive.
  Bytes demo = testing::FileBytes(TOLP_BUILD_DIR "/demo.tlp");
  demo.resize(demo.size() - 8000);
  ASSERT_TRUE(testing::WriteFile(cut, demo));
  for (const std::string& file : {std::string(TOLP_BUILD_DIR "/demo.tlp"), cut}) {
    std::unique_ptr<WorkArea> full, described;
    ASSERT_EQ(LoadForTool(file, full), kExitOk) << file;
    ASSERT_EQ(LoadForTool(file, described, false), kExitOk) << file;
    ASSERT_EQ(described->sound.last_sound, full->sound.last_sound) << file;
    ASSERT_GE(full->sound.last_sound, 0) << file;
    for (int n = 0; n <= full->sound.last_sound; ++n) {
      EXPECT_EQ(described->sound.sounds[n].length, full->sound.sounds[n].length) << file << n;
      EXPECT_EQ(described->sound.sounds[n].data, nullptr) << file << n;
    }
    EXPECT_EQ(LoadWarnings(*described), LoadWarnings(*full)) << file;
  }
}

}  // namespace
}  // namespace tolp::tool
