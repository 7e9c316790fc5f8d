// Texts from files in the tool's messages: control bytes and what is not UTF-8 are shown
// escaped, never sent to the terminal as they are.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;
using tolp::testing::Bytes;
using tolp::testing::FileBytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;
using tolp::testing::WriteFile;

// A title, a screen clear and a bell, as a hostile name or key would hold them.
const std::string kHostile = "\x1b]0;PWNED\x07\x1b[2J";
// kHostile as Printable must show it: each control byte becomes a backslash, an x and two
// lower-case hex digits, and the rest stays. The two constants must be changed together.
const std::string kShown = "\\x1b]0;PWNED\\x07\\x1b[2J";

bool HasControlBytes(const std::string& text) {
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // below 0x20, hence the cast.
    const auto b = static_cast<unsigned char>(c);
    // Line ends and tabs are allowed because whole messages contain them. Bytes from 0x80 up are
    // not judged here, only in the Printable cases.
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

// GoogleTest finds this overload by argument type and prints the name. Otherwise it would dump the
// bytes of the struct.
void PrintTo(const PrintableCase& c, std::ostream* os) { *os << c.name; }

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, EscapesControlsAndWhatIsNotUtf8) {
  EXPECT_EQ(Printable(GetParam().text), GetParam().shown);
}

// A tab is kept but a line end is escaped. C2 9B is valid UTF-8 but encodes a C1 control, so it is
// escaped too, and C0 AF is an overlong form of "/". The literal before "2J" is split because a
// hex escape takes in every hex digit that follows, so \x9B would swallow the 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTest,
    ::testing::Values(PrintableCase{"Plain", "demo.tlp: line 3", "demo.tlp: line 3"},
                      PrintableCase{"TabKept", "a\tb", "a\tb"},
                      PrintableCase{"Escapes", kHostile, kShown},
                      PrintableCase{"LineEndsAndReturns", "a\nb\rc", "a\\x0ab\\x0dc"},
                      PrintableCase{"Delete", "a\x7f", "a\\x7f"},
                      PrintableCase{"Utf8Kept", "caf\xC3\xA9 \xE3\x81\x82",
                                    "caf\xC3\xA9 \xE3\x81\x82"},
                      PrintableCase{"C1Control",
                                    "a\xC2\x9B"
                                    "2J",
                                    "a\\xc2\\x9b2J"},
                      PrintableCase{"NotUtf8", "caf\xE9", "caf\\xe9"},
                      PrintableCase{"Overlong", "\xC0\xAF", "\\xc0\\xaf"},
                      PrintableCase{"CutSequence", "a\xE3\x81", "a\\xe3\\x81"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlBytes, PacksUnknownKeyIsShownEscaped) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("p.tlp"), PresentationBuilder().Script("tc1 \\").Build()));
  // Extracting a built presentation gives a complete source directory, so the key added below is
  // the only thing wrong with it.
  ASSERT_EQ(RunTolp({"extract", dir.File("p.tlp"), dir.File("src")}).code, kExitOk);
  const Bytes bytes = FileBytes(dir.File("src/presentation.json"));
  nlohmann::json presentation = nlohmann::json::parse(bytes.begin(), bytes.end());
  presentation[kHostile] = 1;
  std::ofstream(dir.File("src/presentation.json")) << presentation.dump(2);
  const auto r = RunTolp({"pack", dir.File("src"), "-o", dir.File("out.tlp")});
  EXPECT_NE(r.err.find(kShown), std::string::npos) << r.err;
  EXPECT_FALSE(HasControlBytes(r.err)) << r.err;
}

TEST(ControlBytes, ChecksFindingsQuoteTheScriptEscaped) {
  TempDir dir;
  const std::string script = dir.File("script.txt");
  std::ofstream(script) << "tc1 " << kHostile << "\n\\\n";
  const auto r = RunTolp({"check", script});
  EXPECT_EQ(r.code, kExitFindings) << r.out << r.err;
  // Looks for the first escape only, so the finding need not quote the whole line.
  EXPECT_NE(r.out.find("\\x1b"), std::string::npos) << r.out;
  EXPECT_FALSE(HasControlBytes(r.out)) << r.out;
}

TEST(ControlBytes, BatchShowsAFailedInputsNameEscaped) {
  TempDir dir;
  fs::create_directories(dir.File("in"));
  // The name holds control bytes but no slash, so it is one valid file name. Its three bytes of
  // content make the input fail.
  ASSERT_TRUE(WriteFile(dir.File("in/" + kHostile + ".tlp"), Bytes{'T', 'L', 'P'}));
  const std::string err = dir.File("err.txt");
  // The shell sees only the directory, not the hostile name. The paths are unquoted, so they must
  // contain no blanks.
  const int status = std::system((std::string(TOLP_BUILD_DIR) + "/tolp batch " + dir.File("in") +
                                  " -o " + dir.File("out") + " --format json 2>" + err)
                                     .c_str());
  // std::system returns a wait status, and WEXITSTATUS has a meaning only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitBadPresentation);
  const Bytes text = FileBytes(err);
  const std::string shown(text.begin(), text.end());
  EXPECT_NE(shown.find(kShown + ".tlp: failed"), std::string::npos) << shown;
  EXPECT_FALSE(HasControlBytes(shown)) << shown;
}

}  // namespace
}  // namespace tolp::tool
