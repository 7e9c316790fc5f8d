// What render says while it runs: the progress line without a known end, and the one notice of
// a script that waits for a key nobody gives.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/progress.h"

namespace tolp::tool {
namespace {

using tolp::testing::RunTolp;

TEST(RenderProgress, WithoutAKnownEndTheLineGivesTheMostItCanLast) {
  EXPECT_EQ(ProgressBar::Line(61.7, 0, 600), "rendered 61.7 s of at most 600.0 s, until the halt");
  EXPECT_EQ(ProgressBar::Line(15, 30, 600),
            "[###############...............]  50%  15.0 s / 30.0 s");
}

constexpr char kNotice[] = "the script has tested keys since";

struct NoticeCase {
  const char* name;
  const char* script;  // time scale 10: a unit is a tenth of a second
  std::vector<std::string> args;
  bool notice;
};

class RenderKeyWait : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(RenderKeyWait, IsToldOnceAfterTenSeconds) {
  const NoticeCase& c = GetParam();
  testing::TempDir dir;
  const std::string file = dir.File("a.tlp");
  ASSERT_TRUE(testing::WriteFile(
      file, testing::PresentationBuilder().TimeScale("10").Script(c.script).Build()));
  std::vector<std::string> args{"render", file, "-o", dir.File("a.wav"), "--quiet"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto r = RunTolp(args);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::size_t at = r.err.find(kNotice);
  EXPECT_EQ(at != std::string::npos, c.notice) << r.err;
  if (c.notice) {
    EXPECT_EQ(r.err.find(kNotice, at + 1), std::string::npos) << "told twice:\n" << r.err;
    EXPECT_NE(r.err.find("since 2.0 s of presentation time and no key is given: if it waits for "
                         "one, give it with --key T:KEY (e.g. --key 3:space)"),
              std::string::npos)
        << r.err;
  }
}

// A key wait from 2 s on: Space, or the digits, end it.
constexpr char kWaitsForAKey[] = "tc t20c\n[\n {=kS0123456789,1\n  j1\n }\n t1c\n]\n#1 t10 \\\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderKeyWait,
    ::testing::Values(
        NoticeCase{"NoKeyGiven", kWaitsForAKey, {"--seconds", "30"}, true},
        NoticeCase{"NoKeyGivenNoEnd", kWaitsForAKey, {}, true},
        NoticeCase{"AKeyGiven", kWaitsForAKey, {"--key", "20:space"}, false},
        NoticeCase{"AKeyTooEarly", kWaitsForAKey, {"--key", "1:space", "--seconds", "20"}, true},
        NoticeCase{"ADigitGiven", kWaitsForAKey, {"--key", "4:7"}, false},
        NoticeCase{"NoKeyTest", "tc t300 \\\n", {}, false},
        NoticeCase{"KeyTestsEndEarly", "tc [10\n {=kS,1 j1}\n t5c\n]\n#1 t200 \\\n", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolp::tool
