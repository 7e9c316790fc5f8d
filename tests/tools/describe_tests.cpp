// A load that only describes the file (info, check): every sound's length as a full load gives
// it, with no samples decoded or kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"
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

// A presentation of two raw sounds and an ADPCM one, 3 MB in all: large enough to be mapped.
Bytes LargePresentation() {
  Bytes raw(1500000), adpcm(500000);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<std::uint8_t>(i * 13);
  return testing::PresentationBuilder()
      .Script("pcm0\n\\\n")
      .Chunk(testing::SoundArchiveBuilder().Raw(raw).Adpcm(adpcm).Raw(Bytes(100, 5)).Build())
      .Build();
}

TEST(Describe, ALargeFileIsMappedAndDescribedAsWhenRead) {
  TempDir dir;
  const std::string file = dir.File("large.tlp");
  const Bytes bytes = LargePresentation();
  ASSERT_TRUE(testing::WriteFile(file, bytes));
  std::unique_ptr<WorkArea> read, mapped;
  ASSERT_EQ(LoadForTool(file, read), kExitOk);
  ASSERT_EQ(LoadForTool(file, mapped, false), kExitOk);
  EXPECT_EQ(mapped->file.script_text.get_deleter().mapped_bytes, bytes.size());
  EXPECT_EQ(read->file.script_text.get_deleter().mapped_bytes, 0u);
  ASSERT_EQ(mapped->file.script_length, bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->file.script_text.get()));
  ASSERT_EQ(mapped->sound.last_sound, 2);
  for (int n = 0; n <= 2; ++n) {
    EXPECT_EQ(mapped->sound.sounds[n].length, read->sound.sounds[n].length) << n;
  }
  EXPECT_EQ(LoadWarnings(*mapped), LoadWarnings(*read));
}

// A mapped file that another program cuts short: reading its lost pages ends the command with
// its reason and exit 3 (no crash).
TEST(DescribeDeathTest, AMappedFileCutShortEndsTheCommandWithItsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string file = dir.File("large.tlp");
  ASSERT_TRUE(testing::WriteFile(file, LargePresentation()));
  EXPECT_EXIT(
      {
        std::unique_ptr<WorkArea> wa;
        if (LoadForTool(file, wa, false) != kExitOk) std::_Exit(9);
        if (::truncate(file.c_str(), 0) != 0) std::_Exit(8);
        volatile std::uint8_t last = wa->file.script_text[wa->file.script_length - 1];
        static_cast<void>(last);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(kExitIo), "large.tlp: cannot read: the file was cut short");
}

}  // namespace
}  // namespace tolp::tool
