// The host program: its option table, and its exit codes when the engine library is missing
// or lacks an entry point, or when there is no display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/runtime/options.h"
#include "tests/support/presentation_builder.h"

namespace tolp {
namespace {

namespace fs = std::filesystem;

// Checks the option parser in-process and the host's exit codes from outside. The parser cases
// build an argument vector, run ParseCommandLine and compare the whole table with the listed
// entries. The exit code cases start tolp2 as a child process with a chosen environment, mostly
// from a temporary directory where the test decides which engine library lies beside it. They need
// the built host and the fake engines under TOLP_BUILD_DIR.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  // Entries expected: index, then -1, 1, or 2 for "a value text" with its text.
  struct Entry {
    int index;
    std::intptr_t value;  // 0, -1 or 1; 2 = a value text
    const char* text;
  };
  std::vector<Entry> entries;
};

class OptionTableCase : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTableCase, SetsExactlyTheExpectedEntries) {
  const OptionCase& c = GetParam();
  std::vector<std::string> args{"tolp2"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  // From here on args must not grow and its strings must not change: argv points into them, and so
  // do the value texts that the parser leaves in the table.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  OptionTable table;
  ParseCommandLine(int(args.size()), argv.data(), table);
  OptionTable expected;
  for (const auto& e : c.entries) expected.entries[std::size_t(e.index)] = e.value;
  // Walks the full table, so an entry set by mistake fails as well as a missing one.
  for (int i = 0; i < 256; ++i) {
    const std::intptr_t got = table.entries[std::size_t(i)];
    const std::intptr_t want = expected.entries[std::size_t(i)];
    if (want == 2) {
      // Neither 0 nor -1 is a pointer, so stop the test before the value is read as text.
      ASSERT_NE(got, 0) << "entry " << i;
      ASSERT_NE(got, -1) << "entry " << i;
      const char* text = reinterpret_cast<const char*>(got);
      const auto it = std::find_if(c.entries.begin(), c.entries.end(),
                                   [i](const auto& e) { return e.index == i; });
      EXPECT_STREQ(text, it->text) << "entry " << i;
      // The text lies inside the argument vector.
      bool inside = false;
      // The text is a pointer into an argument, not a copy: for "-xfoo" it is the address of the
      // third character.
      for (std::string& a : args) inside |= text >= a.data() && text < a.data() + a.size();
      EXPECT_TRUE(inside) << "entry " << i;
    } else {
      EXPECT_EQ(got, want) << "entry " << i;
    }
  }
}

// Letters share one entry in both cases, stored under the small letter, while other bytes index
// themselves. The 0xE9 case needs the byte taken as unsigned: 233, where a signed char would give
// -23.
INSTANTIATE_TEST_SUITE_P(
    Host, OptionTableCase,
    ::testing::Values(
        OptionCase{"NoArguments", {}, {}},
        OptionCase{"UpperAndLowerShareAnEntry", {"-A"}, {{'a', -1, nullptr}}},
        OptionCase{"LaterValueWins", {"-a1", "-a2"}, {{'a', 2, "2"}}},
        OptionCase{"ValueThenBare", {"-xfoo", "-X"}, {{'x', -1, nullptr}}},
        OptionCase{"LoneSwitchSetsEntryZero", {"-"}, {{0, 1, nullptr}}},
        OptionCase{"LoneSlashToo", {"/"}, {{0, 1, nullptr}}},
        OptionCase{"SlashEqualsDash", {"/x", "-yv"}, {{'x', -1, nullptr}, {'y', 2, "v"}}},
        OptionCase{"NoSwitchIgnored", {"x", "file.tlp", "a-b"}, {}},
        OptionCase{"DigitIndexesItself", {"-5", "-!z"}, {{'5', -1, nullptr}, {'!', 2, "z"}}},
        OptionCase{"HighByteIndexesItself",
                   {"-\xE9"
                    "q"},
                   {{0xE9, 2, "q"}}},
        OptionCase{"AllTogether",
                   {"-", "-s30", "/F", "plain"},
                   {{0, 1, nullptr}, {'s', 2, "30"}, {'f', -1, nullptr}}}),
    [](const auto& info) { return std::string(info.param.name); });

/// Runs a program with arguments and an environment of only `env`; returns its exit status.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    for (std::string& v : e) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Returns only on failure. _exit then ends the child without running the test program's exit
    // handlers or flushing its copied output buffers, and 127 differs from the codes expected
    // below.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal maps above 128, as in a shell: signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// tolp2 copied into a temporary directory, optionally with an engine library beside it.
std::string HostIn(const testing::TempDir& dir, const std::string& library) {
  // The copy keeps the host away from the real library in the build directory. copy_file throws if
  // the target exists, so each directory can take one host.
  const fs::path host = fs::path(dir.path()) / "tolp2";
  fs::copy_file(fs::path(TOLP_BUILD_DIR) / "tolp2", host);
  if (!library.empty()) fs::copy_file(library, fs::path(dir.path()) / "libTOLP.so");
  return host.string();
}

const std::vector<std::string> kNoDisplay{"PATH=/usr/bin:/bin"};

TEST(HostExitCode, OneWithoutTheEngineLibrary) {
  testing::TempDir dir;
  EXPECT_EQ(RunProgram(HostIn(dir, ""), {}, kNoDisplay), 1);
}

struct MissingEntry {
  const char* entry;
  int exit_code;
};

class HostMissingEntry : public ::testing::TestWithParam<MissingEntry> {};

// Each fake library lacks just the named entry point. The code is expected even though no display
// is set, so the lookup has to fail before the display matters; otherwise the result would be 255.
TEST_P(HostMissingEntry, ExitsWithItsCode) {
  testing::TempDir dir;
  const std::string fake =
      std::string(TOLP_BUILD_DIR) + "/fake_engines/" + GetParam().entry + "/libTOLP.so";
  ASSERT_TRUE(fs::exists(fake)) << fake;
  EXPECT_EQ(RunProgram(HostIn(dir, fake), {"-x"}, kNoDisplay), GetParam().exit_code);
}

INSTANTIATE_TEST_SUITE_P(Entries, HostMissingEntry,
                         ::testing::Values(MissingEntry{"REGISTERCLASS", 2},
                                           MissingEntry{"CREATEWINDOW", 3},
                                           MissingEntry{"SETPARAM", 4}),
                         [](const auto& info) { return std::string(info.param.entry); });

// An exit status keeps only the low eight bits, so -1 arrives here as 255.
TEST(HostExitCode, MinusOneWithoutADisplay) {
  // The real engine library beside it; no display in the environment, and a display that
  // cannot be reached.
  const std::string host = std::string(TOLP_BUILD_DIR) + "/tolp2";
  EXPECT_EQ(RunProgram(host, {}, kNoDisplay), 255);
  EXPECT_EQ(RunProgram(host, {"-"}, {"PATH=/usr/bin:/bin", "DISPLAY=:9371"}), 255);
}

}  // namespace
}  // namespace tolp
