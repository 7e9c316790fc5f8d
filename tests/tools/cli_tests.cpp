// Tests of the command line: every usage error and unreadable input with its exit code and
// message, --help everywhere and --version on the tool, and the render options' own parsers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/kernel/keyboard.h"
#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/render.h"

namespace tolp::tool {
namespace {

using tolp::testing::RunTolp;
using tolp::testing::TempDir;

// One failing command line. `name` becomes part of the test's name, so it must be unique and made
// of letters, digits or underscores.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's directory
  int code;
  const char* message;  // expected on standard error
};

class CommandLineErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrorTest, ExitsWithItsCodeAndMessage) {
  TempDir dir;
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args) {
    // Only the first "@" of an argument is replaced, and the inserted path is not searched again.
    if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.path());
  }
  const auto r = RunTolp(args);
  EXPECT_EQ(r.code, GetParam().code);
  std::string message = GetParam().message;
  // Messages quote the path as it was passed, so the expected text needs the same replacement.
  if (const auto at = message.find('@'); at != std::string::npos)
    message.replace(at, 1, dir.path());
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  // Every message in one style: "tolp COMMAND: ...", or "tolp: ..." before a command is known.
  const std::string prefix =
      args.empty() || args[0][0] == '-' ? std::string("tolp: ") : "tolp " + args[0] + ": ";
  // Goes through standard error line by line. For {"info"} a line must start with "tolp info: ",
  // while with no arguments, or an option first, it must start with "tolp: ".
  std::size_t start = 0;
  while (start < r.err.size()) {
    const std::size_t end = r.err.find('\n', start);
    const std::string line = r.err.substr(start, end - start);
    // A last line without a newline gives npos. The substr above has then taken the rest, and
    // setting start to the size ends the loop.
    start = end == std::string::npos ? r.err.size() : end + 1;
    // The parser's closing hint carries no prefix, so it is exempt from the style check.
    if (line.empty() || line == "Run with --help for more information.") continue;
    // rfind with position 0 can match only at the start of the line, which makes it a "starts
    // with" test.
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  }
}

// Files such as a.tlp are named but not created, so expecting kExitUsage also fixes the order: a
// bad option must be reported before the missing file. Several cases sit just outside a limit,
// such as 601 seconds against 600, scale 9 against 8, or 24:00:00. The function at the end turns
// `name` into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{"NoSubCommand", {}, kExitUsage, "A subcommand is required"},
        ErrorCase{"NoFile", {"info"}, kExitUsage, "FILE is required"},
        ErrorCase{"UnknownOption", {"info", "a.tlp", "--jsn"}, kExitUsage, "--jsn"},
        ErrorCase{"ExtractWithoutDir", {"extract", "a.tlp"}, kExitUsage, "DIR is required"},
        ErrorCase{"RenderWithoutOutput", {"render", "a.tlp"}, kExitUsage, "--output is required"},
        ErrorCase{"PackWithoutOutput", {"pack", "src"}, kExitUsage, "--output is required"},
        ErrorCase{"ScriptOptionsForInfo",
                  {"info", "a.tlp", "--", "-x"},
                  kExitUsage,
                  "tolp info: takes no script options"},
        ErrorCase{"MissingFile",
                  {"info", "@/missing.tlp"},
                  kExitIo,
                  "@/missing.tlp: cannot read: No such file or directory"},
        ErrorCase{"DirectoryAsFile",
                  {"extract", "@", "@/out"},
                  kExitIo,
                  "@: cannot read: Is a directory"},
        ErrorCase{"RenderMissingFile",
                  {"render", "@/missing.tlp", "-o", "@/a.wav"},
                  kExitIo,
                  "@/missing.tlp: cannot read: No such file or directory"},
        ErrorCase{"UnknownOutput",
                  {"render", "a.tlp", "-o", "a.avi"},
                  kExitUsage,
                  "unknown output \".avi\""},
        ErrorCase{"PngWithoutAt",
                  {"render", "a.tlp", "-o", "a.png"},
                  kExitUsage,
                  "give its time with --at T"},
        ErrorCase{"AtBeyondSeconds",
                  {"render", "a.tlp", "-o", "a.png", "--at", "3", "--seconds", "2"},
                  kExitUsage,
                  "--at 3 lies beyond --seconds 2"},
        ErrorCase{"SecondsTooLong",
                  {"render", "a.tlp", "-o", "a.wav", "--seconds", "601"},
                  kExitUsage,
                  "--seconds must lie above 0 and at most 600"},
        ErrorCase{"SecondsZero",
                  {"render", "a.tlp", "-o", "a.wav", "--seconds", "0"},
                  kExitUsage,
                  "--seconds must lie above 0"},
        ErrorCase{"SecondsNotANumber",
                  {"render", "a.tlp", "-o", "a.wav", "--seconds", "x"},
                  kExitUsage,
                  "--seconds"},
        ErrorCase{"FpsZero",
                  {"render", "a.tlp", "-o", "d", "--fps", "0"},
                  kExitUsage,
                  "--fps must lie from 1 to 240"},
        ErrorCase{"ScaleNine",
                  {"render", "a.tlp", "-o", "d", "--scale", "9"},
                  kExitUsage,
                  "--scale must lie from 1 to 8"},
        ErrorCase{"BadClock",
                  {"render", "a.tlp", "-o", "d", "--clock", "24:00:00"},
                  kExitUsage,
                  "--clock 24:00:00: expected HH:MM:SS"},
        ErrorCase{"UnknownKey",
                  {"render", "a.tlp", "-o", "d", "--key", "1:esc"},
                  kExitUsage,
                  "--key 1:esc: unknown key \"esc\""},
        ErrorCase{"CheckDirectory", {"check", "@"}, kExitIo, "@: cannot read: Is a directory"},
        ErrorCase{
            "PlayMissingFile", {"play", "@/missing.tlp"}, kExitIo, "@/missing.tlp: no such file"},
        ErrorCase{"TraceMissingFile",
                  {"trace", "@/missing.tlp"},
                  kExitIo,
                  "@/missing.tlp: cannot read: No such file or directory"},
        ErrorCase{"ThumbnailMissingFile",
                  {"thumbnail", "@/missing.tlp", "@/t.png"},
                  kExitIo,
                  "@/missing.tlp: cannot read: No such file or directory"},
        ErrorCase{"PackMissingSources",
                  {"pack", "@/missing", "-o", "@/x.tlp"},
                  kExitIo,
                  "@/missing: is not a directory"},
        ErrorCase{"BatchUnknownFormat",
                  {"batch", "@", "-o", "@/out", "--format", "avi"},
                  kExitUsage,
                  "--format avi: expected png, wav, mp4, mkv, webm, apng, gif or json"},
        ErrorCase{"KeyWithoutTime",
                  {"render", "a.tlp", "-o", "d", "--key", "space"},
                  kExitUsage,
                  "--key space: expected T:KEY[:HOLD]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpEverywhereVersionAtTheTop) {
  auto r = RunTolp({"--version"});
  EXPECT_EQ(r.code, kExitOk);
  // Only the beginning is fixed, so more text may follow the licence name.
  EXPECT_EQ(r.out.rfind("tolp 1.0.0\nCopyright (c) 2026 The Tolp authors\nLicence: MIT", 0), 0u)
      << r.out;
  // The empty prefix stands for the tool itself, which gives plain "tolp --help".
  for (const std::vector<std::string>& prefix :
       {std::vector<std::string>{}, {"info"}, {"extract"}, {"render"}, {"play"}, {"pack"}}) {
    auto args = prefix;
    args.push_back("--help");
    r = RunTolp(args);
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_NE(r.out.find("Usage: tolp"), std::string::npos) << r.out;
    // The check below is only for commands, since the tool itself does take --version.
    if (prefix.empty()) continue;
    // A command's own --version would only repeat the tool's.
    EXPECT_EQ(r.out.find("--version"), std::string::npos) << r.out;
  }
}

// `info FILE` and `info FILE --json` are read without the parser; written with "--" they go
// through it. Both say the same, for a presentation, a damaged one and a missing one.
TEST(CommandLine, InfoWithoutTheParserSaysWhatTheParserSays) {
  TempDir dir;
  const std::string good = dir.File("good.tlp");
  const std::string cut = dir.File("cut.tlp");
  const std::string missing = dir.File("missing.tlp");
  tolp::testing::Bytes bytes = tolp::testing::PresentationBuilder().Script("#4 =@1,2 \\").Build();
  ASSERT_TRUE(tolp::testing::WriteFile(good, bytes));
  // The first 12 bytes of the good file serve as the damaged presentation.
  bytes.resize(12);
  ASSERT_TRUE(tolp::testing::WriteFile(cut, bytes));
  for (const std::string& file : {good, cut, missing}) {
    // Each pair holds a plain form and the same request with "--" before the file, which takes it
    // through the parser. The second and third pairs differ only in whether --json comes after or
    // before the file.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> forms = {
        {{"info", file}, {"info", "--", file}},
        {{"info", file, "--json"}, {"info", "--json", "--", file}},
        {{"info", "--json", file}, {"info", "--json", "--", file}},
    };
    for (const auto& [plain, parsed] : forms) {
      const auto a = RunTolp(plain);
      const auto b = RunTolp(parsed);
      // The exit code and both streams must agree, so a difference in an error message counts as
      // much as one in the result.
      EXPECT_EQ(a.code, b.code) << plain.back();
      EXPECT_EQ(a.out, b.out) << plain.back();
      EXPECT_EQ(a.err, b.err) << plain.back();
    }
  }
  // Two equal failures would satisfy the loop above, so the actual results are pinned here: one
  // label for the good file and kExitIo for the missing one.
  EXPECT_NE(RunTolp({"info", good}).out.find("labels: 1"), std::string::npos);
  EXPECT_EQ(RunTolp({"info", missing}).code, kExitIo);
}

// --help as the manual page has it: lines that fit a terminal, usage lines with the script
// options where a command takes them, the README's placeholders.
TEST(CommandLine, HelpIsWrappedAndNamesWhatItTakes) {
  for (const char* command :
       {"info", "extract", "render", "play", "trace", "thumbnail", "batch", "pack", "check"}) {
    const auto r = RunTolp({command, "--help"});
    ASSERT_EQ(r.code, kExitOk) << command;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      // The limit of 79 leaves the last column of an 80-column terminal free. size() counts bytes,
      // so a character outside ASCII would count more than once.
      EXPECT_LE(line.size(), 79u) << command << ": " << line;
    }
    // Takes everything from "Usage: " to the end of the help, so a wrapped usage line is still
    // covered. Without that word, substr would throw.
    const std::string usage = r.out.substr(r.out.find("Usage: "));
    // The names are wrapped in string_view because == on two const char* values would compare
    // addresses.
    const bool script_options =
        std::string_view(command) == "render" || std::string_view(command) == "play" ||
        std::string_view(command) == "trace" || std::string_view(command) == "batch";
    // Works in both directions: the four commands above must show the script options, and the
    // other five must not.
    EXPECT_EQ(usage.find("[-- SCRIPT-OPTION...]") != std::string::npos, script_options)
        << command << "\n"
        << usage;
  }
  // Brackets mark the optional values, and "-o OUT " has none because --output is required. Its
  // trailing blank makes sure the placeholder ends there.
  const std::string render = RunTolp({"render", "--help"}).out;
  for (const char* placeholder :
       {"-o OUT ", "[--seconds S]", "[--at T]", "[--fps N]", "[--scale K]", "[--clock HH:MM:SS]"}) {
    EXPECT_NE(render.find(placeholder), std::string::npos) << placeholder << "\n" << render;
  }
  EXPECT_NE(RunTolp({"pack", "--help"}).out.find("-o FILE.tlp"), std::string::npos);
}

// Without a display `tolp play` says so once, and the player is never loaded.
TEST(CommandLine, PlayWithoutADisplaySaysItOnce) {
  TempDir dir;
  const std::string file = dir.File("a.tlp");
  // The file is a built presentation, so the failure expected below is about the display and not
  // about the input.
  ASSERT_TRUE(
      tolp::testing::WriteFile(file, tolp::testing::PresentationBuilder().Script("\\\n").Build()));
  std::vector<std::pair<const char*, std::string>> kept;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // after unsetenv.
    if (const char* v = std::getenv(name)) kept.emplace_back(name, v);
    ::unsetenv(name);
  }
  const auto r = RunTolp({"play", file});
  // The environment belongs to the whole test process, so the variables are put back straight
  // after the run, before later tests can miss them.
  for (const auto& [name, value] : kept) ::setenv(name, value.c_str(), 1);
  EXPECT_EQ(r.code, kExitUsage);
  // Compares the whole of standard error, so a repeated message or an extra line from elsewhere
  // would fail.
  EXPECT_EQ(r.err, "tolp play: no display to open the player on (try `tolp render`)\n");
}

// A key text and its expected parts, with times in microseconds. A named key has its virtual_key
// and character 0, while a letter or digit has virtual_key -1 and its character.
struct KeyCase {
  const char* text;
  std::int64_t at_us;
  std::int64_t hold_us;
  int virtual_key;
  unsigned char character;
};

TEST(KeyPress, ParsesTimeKeyAndHold) {
  // "1.5:space" gives 1.5 s = 1500000 and, with no hold written, the default of 100000, a tenth of
  // a second. "0:Enter:2" shows that capitals are accepted in key names. "2:f9" expects kVkF1 + 8,
  // so the codes from f1 to f9 must be consecutive.
  const KeyCase cases[] = {
      {"1.5:space", 1500000, 100000, kernel::kVkSpace, 0},
      {"0:Enter:2", 0, 2000000, kernel::kVkEnter, 0},
      {"3:tab:0.25", 3000000, 250000, kernel::kVkTab, 0},
      {"2:f1", 2000000, 100000, kernel::kVkF1, 0},
      {"2:f9", 2000000, 100000, kernel::kVkF1 + 8, 0},
      {"2:f10", 2000000, 100000, kernel::kVkF10, 0},
      {"4:q", 4000000, 100000, -1, 'q'},
      {"4:7", 4000000, 100000, -1, '7'},
  };
  for (const KeyCase& c : cases) {
    KeyPress k;
    std::string error;
    ASSERT_TRUE(ParseKeyPress(c.text, k, &error)) << c.text << ": " << error;
    EXPECT_EQ(k.at_us, c.at_us) << c.text;
    EXPECT_EQ(k.hold_us, c.hold_us) << c.text;
    EXPECT_EQ(k.virtual_key, c.virtual_key) << c.text;
    EXPECT_EQ(k.character, c.character) << c.text;
  }
  // Refused in turn are a time that is no number or is negative, function keys outside f1 to f10,
  // a hold of zero or not a number, an empty key, a key of two letters, and too late a time. The
  // null error pointer shows that a caller may leave the message out.
  for (const char* bad :
       {"x:space", "-1:space", "1:f11", "1:f0", "1:space:0", "1:space:x", "1:", "1:ab", "700:a"}) {
    KeyPress k;
    EXPECT_FALSE(ParseKeyPress(bad, k, nullptr)) << bad;
  }
}

TEST(TimeOfDay, ParsesHoursMinutesSeconds) {
  // Starts at -1 so that the 0 expected for midnight must have been written by the parser.
  std::int64_t us = -1;
  ASSERT_TRUE(ParseTimeOfDay("00:00:00", us, nullptr));
  EXPECT_EQ(us, 0);
  ASSERT_TRUE(ParseTimeOfDay("23:59:59", us, nullptr));
  // 23 * 3600 + 59 * 60 + 59 = 86399 seconds. In microseconds this no longer fits 32 bits, hence
  // the LL.
  EXPECT_EQ(us, 86399LL * 1000000);
  // Each part needs two digits, so "1:00:00" fails as well as a missing part, minute 60 and
  // trailing text.
  for (const char* bad : {"12:00", "12:60:00", "1:00:00", "12:00:00x", "aa:bb:cc", "-1:00:00"}) {
    EXPECT_FALSE(ParseTimeOfDay(bad, us, nullptr)) << bad;
  }
}

TEST(OutputKind, FollowsTheExtensionOrAnExistingDirectory) {
  TempDir dir;
  // "new" does not exist and has no extension, so it counts as a directory to be made. The closing
  // slash does the same for "frames.d/" in spite of its dot. "x.WAV" shows that the case of an
  // extension does not matter.
  const std::pair<std::string, OutputKind> cases[] = {
      {dir.path(), OutputKind::kDirectory},    {dir.File("new"), OutputKind::kDirectory},
      {dir.File("x.png"), OutputKind::kPng},   {dir.File("x.WAV"), OutputKind::kWav},
      {dir.File("x.mp4"), OutputKind::kMp4},   {dir.File("x.mkv"), OutputKind::kMatroska},
      {dir.File("x.webm"), OutputKind::kWebm}, {dir.File("frames.d/"), OutputKind::kDirectory},
      {dir.File("x.gif"), OutputKind::kGif},
  };
  for (const auto& [out, expected] : cases) {
    OutputKind kind;
    // `kind` has no value until the call succeeds, so a failure must stop the test before the
    // comparison reads it.
    ASSERT_TRUE(ClassifyOutput(out, kind, nullptr)) << out;
    EXPECT_EQ(kind, expected) << out;
  }
  OutputKind kind;
  // An extension that is not known is refused and not taken for a directory name.
  EXPECT_FALSE(ClassifyOutput(dir.File("x.bmp"), kind, nullptr));
}

TEST(CommandLineMessages, AKeyHoldBeyondTheRenderSaysItsUpperBound) {
  KeyPress k;
  std::string error;
  // 1e9 is a readable number of seconds, so it is refused for its size, and the message has to
  // name the limit of 600.
  EXPECT_FALSE(ParseKeyPress("1:a:1e9", k, &error));
  EXPECT_NE(error.find("at most 600"), std::string::npos) << error;
}

TEST(CommandLineMessages, NameWhatWasTypedWithTheNearestValidSpelling) {
  // `expected` is only the start of the message. The first one stops after "info,", so commands
  // added later in the list do not break it.
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"frobnicate"}, "tolp: unknown command \"frobnicate\"; the commands: info,"},
      {{"rendr", "x.tlp"}, "tolp: unknown command \"rendr\" (did you mean \"render\"?)"},
      {{"render", "demo.tlp", "out.mp4"},
       "tolp render: the output is given with -o (did you mean -o out.mp4?)"},
      {{"info"}, "tolp info: FILE is required"},
  };
  for (const auto& c : cases) {
    const auto r = tolp::testing::RunTolp(c.args);
    EXPECT_EQ(r.code, kExitUsage) << c.args[0];
    // The match must be at position 0, so nothing may be printed before the message.
    EXPECT_EQ(r.err.rfind(c.expected, 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace tolp::tool
