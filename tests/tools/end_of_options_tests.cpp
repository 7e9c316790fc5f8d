// "--" ends the options: a file whose name begins with "-" is given after it, for every
// command that takes files and runs no script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;
using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;
using tolp::testing::WriteFile;

// Runs commands on names that begin with a dash, inside a temporary folder made the working
// directory. The fixture writes a presentation and a script there; each case gives a command line,
// its exit code and a path that must exist afterwards. One parameterised test runs the cases, and
// a separate one checks that info refuses a word beyond its file.
struct DashCase {
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* made;  // what the command writes, if anything
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const DashCase& c, std::ostream* os) { *os << c.name; }

class EndOfOptionsTest : public ::testing::TestWithParam<DashCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_.File("-dash.tlp"), PresentationBuilder().Script("tc1 \\").Build()));
    // The same five characters as the script inside -dash.tlp, here as a plain script file for the
    // Check case.
    ASSERT_TRUE(WriteFile(dir_.File("-script.txt"), {'t', 'c', '1', ' ', '\\'}));
    // Names with a leading dash mean something only relative to the working directory.
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has left the folder by the time the folder's
  // owner goes away.
  void TearDown() override { fs::current_path(old_); }
  TempDir dir_;
  fs::path old_;
};

TEST_P(EndOfOptionsTest, TakesWhatFollowsAsItsArguments) {
  const DashCase& c = GetParam();
  // Pack needs the folder -src, and no other case can supply it: each case has its own fixture and
  // so its own folder.
  if (std::string(c.name) == "Pack") {
    ASSERT_EQ(RunTolp({"extract", "--", "-dash.tlp", "-src"}).code, kExitOk);
  }
  const auto r = RunTolp(c.args);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_EQ(r.err.find("is required"), std::string::npos) << r.err;
  // An empty string means that there is no file to look for. The pointer itself must not be null,
  // since its first character is read.
  if (*c.made) {
    EXPECT_TRUE(fs::exists(dir_.File(c.made))) << c.made;
  }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, EndOfOptionsTest,
    ::testing::Values(
        DashCase{"Info", {"info", "--json", "--", "-dash.tlp"}, kExitOk, ""},
        DashCase{"Extract", {"extract", "--", "-dash.tlp", "-D"}, kExitOk, "-D/presentation.json"},
        DashCase{"ExtractOptionFirst",
                 {"extract", "--palette", "0", "--", "-dash.tlp", "-E"},
                 kExitOk,
                 "-E/script.txt"},
        DashCase{"Pack", {"pack", "-o", "-out.tlp", "--", "-src"}, kExitOk, "-out.tlp"},
        DashCase{"Check", {"check", "--", "-dash.tlp", "-script.txt"}, kExitOk, ""},
        DashCase{
            "Thumbnail", {"thumbnail", "--", "-dash.tlp", "-thumb.png"}, kExitOk, "-thumb.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// No a.tlp is made here: the usage error has to win over the failure to open the file.
TEST(EndOfOptions, ACommandThatRunsNoScriptTakesNoMoreThanItsArguments) {
  const auto r = RunTolp({"info", "a.tlp", "--", "-x"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_NE(r.err.find("tolp info: takes no script options"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tolp::tool
