// The tool program binds libpng and zlib on first use (tools/tolp/image_libs_shim.cpp), where
// the tests link them: what the program writes and reads through them (PNG pictures, animated
// PNGs, packed PNG sources, a compressed state file) is byte for byte what the tool writes in
// this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/sha256.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/session.h"
#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"

namespace tolp::tool {
namespace {

using tolp::testing::Bytes;
using tolp::testing::FileBytes;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;

const std::string kDemo = TOLP_BUILD_DIR "/demo.tlp";

// Runs the program with `args` ("@" stands for `out`) and the tool in this process with the
// same arguments ("@" for "here-" + `out`); both must succeed and write the same bytes.
void ExpectSameOutput(const TempDir& dir, const std::string& out,
                      const std::vector<std::string>& args) {
  std::string command = std::string(TOLP_BUILD_DIR) + "/tolp";
  std::vector<std::string> here;
  for (const std::string& a : args) {
    const std::string arg = a == "@" ? dir.File(out) : a;
    command += " '" + arg + "'";
    here.push_back(a == "@" ? dir.File("here-" + out) : a);
  }
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  const auto r = RunTolp(here);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const Bytes program = FileBytes(dir.File(out));
  ASSERT_FALSE(program.empty()) << out;
  EXPECT_EQ(program, FileBytes(dir.File("here-" + out))) << out;
}

TEST(ProgramLibraries, PicturesAndAnimatedPicturesAsInProcess) {
  TempDir dir;
  ExpectSameOutput(dir, "frame.png", {"render", kDemo, "-o", "@", "--at", "1.5", "--quiet"});
  ExpectSameOutput(dir, "moving.apng", {"render", kDemo, "-o", "@", "--seconds", "1", "--quiet"});
  ExpectSameOutput(dir, "thumb.png", {"thumbnail", kDemo, "@"});
  ExpectSameOutput(dir, "packed.tlp", {"pack", TOLP_SOURCE_DIR "/examples/demo", "-o", "@"});
}

TEST(ProgramLibraries, AStateFileAsInProcess) {
  TempDir dir;
  const Bytes file = FileBytes(kDemo);
  Playback playback(Playback::Settings{});
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  ASSERT_EQ(playback.LoadBytes(std::move(data), file.size()), 1);
  playback.AdvanceTo(2'000'000);
  Session session;
  session.file_name = "demo.tlp";
  session.sha256 = kernel::Sha256(file.data(), file.size());
  session.position_us = 2'000'000;
  std::vector<std::uint8_t> state;
  std::string error;
  ASSERT_TRUE(WriteStateFile(session, playback.SaveState(), state, &error)) << error;
  const std::string path = dir.File("s.tolpstate");
  ASSERT_TRUE(tolp::testing::WriteFile(path, state));
  ExpectSameOutput(dir, "resumed.png",
                   {"render", kDemo, "--keys", path, "-o", "@", "--at", "2.5", "--quiet"});
}

}  // namespace
}  // namespace tolp::tool
