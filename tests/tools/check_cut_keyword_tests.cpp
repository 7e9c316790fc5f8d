// `tolp check` on keywords that a value written straight behind them cuts short: every
// statement whose keyword tail or passed-over characters can swallow the start of a value.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/tools/tool_test_util.h"

namespace tolp::tool {
namespace {

using testing::GraphicsArchiveBuilder;
using testing::PlaneCodes;
using testing::PresentationBuilder;
using testing::SoundArchiveBuilder;
using testing::TempDir;

struct CutCase {
  const char* script;   // one statement, then the halt
  const char* keyword;  // the keyword the finding names, or nullptr: no finding
  const char* place;    // "LINE:COLUMN" of the swallowed character
};

std::string Check(const std::string& script) {
  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  TempDir dir;
  const std::string file = dir.File("case.tlp");
  EXPECT_TRUE(testing::WriteFile(
      file, PresentationBuilder()
                .Script(script + "\n\\\n")
                .Chunk(GraphicsArchiveBuilder()
                           .Palette(levels)
                           .Image(0, 0, 0, 0, PlaneCodes().Load(0xF, {0xFF, 0, 0, 0}).End())
                           .Build())
                .Chunk(SoundArchiveBuilder().Raw({0, 1, 2, 3}).End().Build())
                .Build()));
  const testing::ToolResult r = testing::RunTolp({"check", file});
  // Findings are printed with the file's name; keep the rest.
  std::string out = r.out;
  for (std::size_t at = out.find(file + ":"); at != std::string::npos; at = out.find(file + ":")) {
    out.erase(at, file.size() + 1);
  }
  return out;
}

TEST(CheckCutKeywords, EveryStatementAValueCanCutShort) {
  const CutCase cases[] = {
      // Keyword tails read letter by letter: the first other byte is swallowed.
      {"b10,20,30,40,1,1,1,1", "box", "1:2"},
      {"ca5", "call", "1:3"},
      {"co5", "count", "1:3"},
      {"ro5", "roll", "1:3"},
      {"ra15600", "rate", "1:3"},
      {"to50", "tone", "1:3"},
      {"ma1,2,3,4", "mask", "1:3"},
      {"mo1,2,3,4,5,6", "move", "1:3"},
      {"l2 0,0,1,1,1", "line", "1:2"},
      // One character passed over unread.
      {"ps255", "ps", "1:3"},
      {"ps@1", "ps", "1:3"},
      {"pc1", "pcm", "1:3"},
      {"pc@2,1", "pcm", "1:3"},
      {"pa0,1", "pal", "1:3"},
      {"pa_1,15,0,0", "pal", "1:3"},
      {"=3,10", "=", "1:2"},
      {"+12,3", "+", "1:2"},
      {"%-1,3", "%", "1:2"},
      // Two passed over, where a value goes on behind the second.
      {"pm12,3,4", "pm", "1:4"},
      {"e12,3", "e", "1:3"},
      // Written as they should be.
      {"box 10,20,30,40,1,1,1,1", nullptr, nullptr},
      {"tone 50", nullptr, nullptr},
      {"ps 255", nullptr, nullptr},
      {"pcm 1", nullptr, nullptr},
      {"pal0", nullptr, nullptr},
      {"pa _1,15,0,0", nullptr, nullptr},
      {"=@3,10", nullptr, nullptr},
      {"= 3,10", nullptr, nullptr},
      {"pm00 1,2,3", nullptr, nullptr},
      {"e00 1,2", nullptr, nullptr},
  };
  for (const CutCase& c : cases) {
    const std::string out = Check(c.script);
    if (!c.keyword) {
      EXPECT_EQ(out.find("is cut short"), std::string::npos) << c.script << "\n" << out;
      continue;
    }
    const std::string want =
        std::string(c.place) + ": warning: the keyword \"" + c.keyword + "\" is cut short here";
    EXPECT_NE(out.find(want), std::string::npos) << c.script << "\n" << out;
  }
}

}  // namespace
}  // namespace tolp::tool
