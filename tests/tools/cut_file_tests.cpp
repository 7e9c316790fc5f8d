// A file cut inside its text (its header puts the chunks past the end of the file): it still
// loads, and info, render and batch all warn of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"

namespace tolp::tool {
namespace {

using tolp::testing::RunTolp;

// Each test gets a newly written cut.tlp from the CutFile fixture, expects the command to succeed,
// and looks for this phrase in what it reports. Info is checked in its JSON and its text form and
// render on its error stream, both through RunTolp. Batch runs as a process of the built tool, and
// its warning is read from the report it leaves in the output folder.
constexpr char kPastTheEnd[] = "past the end of the file";

class CutFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<std::array<std::uint8_t, 3>, 16> levels{};
    testing::Bytes bytes = testing::PresentationBuilder()
                               .Script("; a long comment that the cut goes through\npal0\nt1\n\\\n")
                               .Chunk(testing::GraphicsArchiveBuilder().Palette(levels).Build())
                               .Build();
    // As `head -c` leaves it: the header whole, the script cut.
    bytes.resize(40);
    // A fatal failure in SetUp keeps the test body from running, so no command is tried on a file
    // that was not written.
    ASSERT_TRUE(testing::WriteFile(file_, bytes));
  }
  testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string file_ = dir_.File("cut.tlp");
};

TEST_F(CutFile, InfoWarns) {
  const auto json = RunTolp({"info", file_, "--json"});
  ASSERT_EQ(json.code, kExitOk) << json.err;
  const auto d = nlohmann::json::parse(json.out);
  // Fatal, because the next line indexes the first warning, and a const json array may not be read
  // past its end.
  ASSERT_EQ(d["warnings"].size(), 1u) << json.out;
  EXPECT_NE(d["warnings"][0].get<std::string>().find(kPastTheEnd), std::string::npos);
  EXPECT_NE(json.err.find(kPastTheEnd), std::string::npos) << json.err;
  const auto text = RunTolp({"info", file_});
  // The file keeps 40 bytes, so offset 79 lies 39 bytes beyond its end.
  EXPECT_NE(text.err.find("cut.tlp: the header puts the chunks at offset 79"), std::string::npos)
      << text.err;
}

TEST_F(CutFile, RenderWarns) {
  // The warning has to reach the error stream even with --quiet.
  const auto r = RunTolp({"render", file_, "-o", dir_.File("a.wav"), "--seconds", "1", "--quiet"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.err.find(kPastTheEnd), std::string::npos) << r.err;
}

TEST_F(CutFile, BatchRecordsTheWarning) {
  const std::string out = dir_.File("out");
  // The error stream is thrown away, so the warning has to be found in report.json.
  const std::string command = std::string(TOLP_BUILD_DIR) + "/tolp batch " + dir_.path() + " -o " +
                              out + " --format json 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out + "/report.json");
  const auto report = nlohmann::json::parse(in);
  // The output folder lies inside the folder that batch reads, and must not add an input of its
  // own.
  ASSERT_EQ(report["inputs"].size(), 1u) << report.dump();
  const auto& warnings = report["inputs"][0]["warnings"];
  ASSERT_EQ(warnings.size(), 1u) << report.dump();
  EXPECT_NE(warnings[0].get<std::string>().find(kPastTheEnd), std::string::npos);
}

}  // namespace
}  // namespace tolp::tool
