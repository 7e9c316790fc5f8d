// `tolp site`, the flash check of `check` and `info`, and the thumbnail's choice of frame, on
// presentations built in code.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/site.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

using tolp::testing::Bytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::ReadPngAsRgb;
using tolp::testing::RgbPicture;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;

// The whole picture white and black in turn, each for `half` hundredths, 10 times, after half
// a second of black: 100 / (2 x half) flashes a second.
Bytes Flashing(int half) {
  const std::string h = std::to_string(half);
  return PresentationBuilder()
      .TimeScale("100")
      .Script("pa _1,15,15,15\ntc\nt50c\n[10\nbox 0,0,639,399,0,0,0,1\nt" + h +
              "c\nbox 0,0,639,399,0,0,0,0\nt" + h + "c\n]\nt100c\n\\\n")
      .Build();
}

class FlashTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& file) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(tolp::testing::WriteFile(path, file));
    return path;
  }
  TempDir dir_;
};

TEST_F(FlashTest, FiveFlashesASecondAreReportedWithTheirTimes) {
  const std::string file = Write("flash.tlp", Flashing(10));
  const auto check = RunTolp({"check", file});
  EXPECT_EQ(check.code, kExitFindings) << check.out << check.err;
  // The first white at 0.5 s, the last change back to black at 2.4 s.
  EXPECT_NE(check.out.find(file + ": warning: the picture flashes more than three times a second "
                                  "from 0.5"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("to 2.4"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("up to 5 flashes in one second"), std::string::npos) << check.out;

  const auto info = RunTolp({"info", file, "--json"});
  ASSERT_EQ(info.code, kExitOk) << info.err;
  const auto warnings = nlohmann::json::parse(info.out)["warnings"];
  ASSERT_EQ(warnings.size(), 1u) << info.out;
  EXPECT_NE(warnings[0].get<std::string>().find("flashes more than three times"),
            std::string::npos);
}

TEST_F(FlashTest, SlowerChangesAndTheDemoAreNotReported) {
  struct Case {
    const char* name;
    int half;  // hundredths
  };
  // Three flashes a second is the threshold itself (not more than three): just under it, and
  // well under it.
  for (const Case c :
       {Case{"just under three a second", 17}, Case{"one and a half a second", 33}}) {
    const std::string file = Write("slow.tlp", Flashing(c.half));
    const auto check = RunTolp({"check", file});
    EXPECT_EQ(check.code, kExitOk) << c.name << ": " << check.out;
  }
  // The demo fades, rolls its title through the screen four rows a frame and moves a ball: none
  // of it flashes.
  const auto demo = RunTolp({"check", TOLP_BUILD_DIR "/demo.tlp"});
  EXPECT_EQ(demo.out.find("flashes"), std::string::npos) << demo.out;
  const auto info = RunTolp({"info", TOLP_BUILD_DIR "/demo.tlp", "--json"});
  ASSERT_EQ(info.code, kExitOk);
  EXPECT_TRUE(nlohmann::json::parse(info.out)["warnings"].empty()) << info.out;
}

TEST_F(FlashTest, TheThumbnailIsTheSceneShownLongestNotTheDimFirstFrame) {
  // A dim grey left half for a second (as a fade's first frames), the left half red for two
  // seconds, then the right half red to the end of the first 10 s.
  const std::string file = Write(
      "scenes.tlp", PresentationBuilder()
                        .TimeScale("100")
                        .Script("pa _1,1,1,1\nbox 0,0,319,399,0,0,0,1\ntc\nt100c\npa _1,15,0,0\n"
                                "t200c\ngcls\nbox 320,0,639,399,0,0,0,1\nt900c\n\\\n")
                        .Build());
  const std::string out = dir_.File("thumb.png");
  const auto r = RunTolp({"thumbnail", file, out, "--size", "64"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const RgbPicture png = ReadPngAsRgb(out);
  ASSERT_EQ(png.width, 64);
  EXPECT_EQ(png.At(10, 20), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(png.At(50, 20), (std::array<std::uint8_t, 3>{255, 0, 0}));
}

TEST_F(FlashTest, TheDemosThumbnailIsItsTitleAtFullBrightness) {
  const std::string out = dir_.File("demo.png");
  ASSERT_EQ(RunTolp({"thumbnail", TOLP_BUILD_DIR "/demo.tlp", out, "--size", "128"}).code, kExitOk);
  const RgbPicture png = ReadPngAsRgb(out);
  ASSERT_GT(png.width, 0);
  double sum = 0;
  for (const std::uint8_t v : png.rgb) sum += v;
  // The first picture that is not one colour is a frame of the fade-in, mean grey 4.
  EXPECT_GT(sum / static_cast<double>(png.rgb.size()), 60.0);
}

// ---- tolp site

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), root).string()] = tolp::testing::FileText(e.path().string());
    }
  }
  return files;
}

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(In("sub"));
    fs::copy_file(TOLP_BUILD_DIR "/demo.tlp", In("demo.tlp"));
    Put("sub/flash.tlp", Flashing(10));
    Put("<img src=x onerror=alert(1)>.tlp", PresentationBuilder().Script("gcls\n\\\n").Build());
    Put("broken.tlp", Bytes{'T', 'L', 'P', '!'});
    // A player with bytes above 0x7F, as the real one has (its Japanese texts).
    const std::string player = "// \xE5\x86\x8D\xE7\x94\x9F\n";
    tolp::testing::WriteFile(dir_.File("player.js"), Bytes(player.begin(), player.end()));
  }
  std::string In(const std::string& name) const { return dir_.File("in/" + name); }
  void Put(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(tolp::testing::WriteFile(In(name), bytes));
    // The same date for every file: the index shows it, and the site's bytes follow from it.
    fs::last_write_time(In(name), fs::file_time_type(std::chrono::hours(24 * 365 * 40)));
  }
  tolp::testing::ToolResult Site(const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"site", dir_.File("in"), dir_.File(out), "--player",
                                  dir_.File("player.js")};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTolp(args);
  }
  TempDir dir_;
};

TEST_F(SiteTest, TheSameInputsGiveTheSameBytes) {
  const auto a = Site("a", {"-j", "3"});
  EXPECT_EQ(a.code, kExitBadPresentation) << a.err;  // broken.tlp does not load
  EXPECT_NE(a.err.find("4 inputs: 4 looked at, 0 unchanged since the last run, 1 do not load"),
            std::string::npos)
      << a.err;
  ASSERT_EQ(Site("b").code, kExitBadPresentation);
  const auto first = Tree(dir_.File("a"));
  EXPECT_EQ(first, Tree(dir_.File("b")));
  for (const char* f :
       {"index.html", "index/meta.js", "index/name-0000.js", "index/date-0000.js",
        "assets/site.css", "assets/index.js", "assets/item.js", "assets/tolp-player.js"}) {
    EXPECT_TRUE(first.count(f)) << f;
  }
  const std::string demo = "items/" + SiteSlug("demo.tlp");
  for (const char* f : {".html", "/poster.png", "/thumb.png", "/preview.gif", "/data.js",
                        "/demo.tlp", "/facts.json"}) {
    EXPECT_TRUE(first.count(demo + f)) << demo + f;
  }
  EXPECT_EQ(first.at(demo + "/demo.tlp"), tolp::testing::FileText(TOLP_BUILD_DIR "/demo.tlp"));
  const auto facts = nlohmann::json::parse(first.at(demo + "/facts.json"));
  EXPECT_TRUE(facts["halted"].get<bool>());
  EXPECT_GT(facts["duration"].get<double>(), 5.0);
  EXPECT_TRUE(facts["flashes"].empty());
  // A file that does not load has a page that says why, and the index marks it.
  const std::string broken = first.at("items/" + SiteSlug("broken.tlp") + ".html");
  EXPECT_NE(broken.find("This file does not load: "), std::string::npos) << broken;
}

// A name that is not UTF-8 reaches the index (a script file, ASCII only) and the item's facts
// with U+FFFD for what does not read.
TEST_F(SiteTest, ANameThatIsNotUtf8IsIndexedWithReplacements) {
  Put("caf\xE9.tlp", PresentationBuilder().Script("gcls\n\\\n").Build());
  ASSERT_EQ(Site("out").code, kExitBadPresentation);  // broken.tlp does not load
  const std::string index = tolp::testing::FileText(dir_.File("out/index/name-0000.js"));
  EXPECT_NE(index.find("caf\\ufffd.tlp"), std::string::npos) << index;
  for (char c : index) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  const auto facts = nlohmann::json::parse(
      tolp::testing::FileText(dir_.File("out/items/" + SiteSlug("caf\xE9.tlp") + "/facts.json")));
  EXPECT_EQ(facts.dump().find("\xE9"), std::string::npos);
}

TEST_F(SiteTest, ARerunLooksOnlyAtWhatChanged) {
  ASSERT_EQ(Site("out").code, kExitBadPresentation);
  const std::string demo_facts = dir_.File("out/items/" + SiteSlug("demo.tlp") + "/facts.json");
  const auto demo_time = fs::last_write_time(demo_facts);
  const auto before = Tree(dir_.File("out"));

  const auto again = Site("out");
  EXPECT_NE(again.err.find("4 inputs: 0 looked at, 4 unchanged since the last run, 1 do not load; "
                           "0 files written"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(before, Tree(dir_.File("out")));

  // One input changes, one goes: only the changed one is looked at, the other's files go.
  Put("sub/flash.tlp", Flashing(40));
  fs::remove(In("broken.tlp"));
  const auto changed = Site("out");
  EXPECT_EQ(changed.code, kExitOk) << changed.err;
  EXPECT_NE(
      changed.err.find("3 inputs: 1 looked at, 2 unchanged since the last run, 0 do not load"),
      std::string::npos)
      << changed.err;
  EXPECT_EQ(fs::last_write_time(demo_facts), demo_time);
  EXPECT_FALSE(fs::exists(dir_.File("out/items/" + SiteSlug("broken.tlp"))));
  EXPECT_FALSE(fs::exists(dir_.File("out/items/" + SiteSlug("broken.tlp") + ".html")));
  const std::string flash_page =
      tolp::testing::FileText(dir_.File("out/items/" + SiteSlug("sub/flash.tlp") + ".html"));
  EXPECT_EQ(flash_page.find("data-flashing"), std::string::npos);  // no longer flashes
}

TEST_F(SiteTest, ASiteInsideItsInputsIsNoInput) {
  ASSERT_EQ(RunTolp({"site", dir_.File("in"), dir_.File("in/site")}).code, kExitBadPresentation);
  const auto again = RunTolp({"site", dir_.File("in"), dir_.File("in/site")});
  EXPECT_NE(again.err.find("4 inputs: 0 looked at, 4 unchanged"), std::string::npos) << again.err;
}

TEST_F(SiteTest, NamesFromFilesAreTextEverywhere) {
  ASSERT_EQ(Site("out").code, kExitBadPresentation);
  const std::string slug = SiteSlug("<img src=x onerror=alert(1)>.tlp");
  EXPECT_EQ(slug.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos)
      << slug;
  for (const auto& [name, text] : Tree(dir_.File("out"))) {
    if (fs::path(name).extension() != ".html") continue;
    EXPECT_EQ(text.find("<img src=x"), std::string::npos) << name;
  }
  const std::string page = tolp::testing::FileText(dir_.File("out/items/" + slug + ".html"));
  EXPECT_NE(page.find("<h1>&lt;img src=x onerror=alert(1)&gt;.tlp</h1>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("download=\"&lt;img src=x onerror=alert(1)&gt;.tlp\""), std::string::npos);

  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"a&b", "a&amp;b"},
           {"\"q\" 'a'", "&quot;q&quot; &#39;a&#39;"},
           {"</script><script>", "&lt;/script&gt;&lt;script&gt;"},
           {"\xE7\xB5\xB5.tlp", "\xE7\xB5\xB5.tlp"},  // UTF-8 kept
           {"\x8A\x47.tlp",
            "\xEF\xBF\xBD"
            "G.tlp"},  // Shift-JIS bytes are not UTF-8
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
           {std::string("a\x01", 2), "a\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
  }
}

TEST_F(SiteTest, AFlashingItemWaitsBehindItsWarning) {
  ASSERT_EQ(Site("out").code, kExitBadPresentation);
  const std::string page =
      tolp::testing::FileText(dir_.File("out/items/" + SiteSlug("sub/flash.tlp") + ".html"));
  EXPECT_NE(page.find("<div class=\"stage\" data-flashing>"), std::string::npos) << page;
  EXPECT_NE(page.find("Show it anyway"), std::string::npos);
  EXPECT_NE(page.find("(0:00.5 to 0:02.4)"), std::string::npos) << page;
  // The player has no source until the warning is passed: nothing can start it.
  EXPECT_EQ(page.find(" bytes-src="), std::string::npos);
  EXPECT_NE(page.find(" data-bytes-src=\""), std::string::npos);
  const std::string demo =
      tolp::testing::FileText(dir_.File("out/items/" + SiteSlug("demo.tlp") + ".html"));
  EXPECT_NE(demo.find(" bytes-src=\""), std::string::npos);
  EXPECT_EQ(demo.find("data-flashing"), std::string::npos);
  // The index's flags: 2 flashes, 4 does not load.
  const std::string index = tolp::testing::FileText(dir_.File("out/index/name-0000.js"));
  EXPECT_NE(index.find("\"flash.tlp\",3.5,"), std::string::npos) << index;
}

TEST_F(SiteTest, TheIndexThumbnailIsTheOneTheThumbnailCommandChooses) {
  ASSERT_EQ(Site("out").code, kExitBadPresentation);
  for (const std::string name : {"demo.tlp", "sub/flash.tlp", "<img src=x onerror=alert(1)>.tlp"}) {
    const std::string own = dir_.File("own.png");
    ASSERT_EQ(RunTolp({"thumbnail", In(name), own, "--size", "192"}).code, kExitOk) << name;
    EXPECT_EQ(tolp::testing::FileText(dir_.File("out/items/" + SiteSlug(name) + "/thumb.png")),
              tolp::testing::FileText(own))
        << name;
  }
}

TEST_F(SiteTest, ShardsThenOneRunMakeTheSameSite) {
  ASSERT_EQ(Site("whole").code, kExitBadPresentation);
  const auto one = Site("split", {"--shard", "1/2"});
  EXPECT_NE(one.err.find("2 inputs: 2 looked at"), std::string::npos) << one.err;
  EXPECT_FALSE(fs::exists(dir_.File("split/index.html")));
  const auto two = Site("split", {"--shard", "2/2"});
  EXPECT_NE(two.err.find("2 inputs: 2 looked at"), std::string::npos) << two.err;
  const auto index = Site("split");
  EXPECT_NE(index.err.find("4 inputs: 0 looked at, 4 unchanged"), std::string::npos) << index.err;
  EXPECT_EQ(Tree(dir_.File("whole")), Tree(dir_.File("split")));
  EXPECT_EQ(Site("x", {"--shard", "3/2"}).code, kExitUsage);
}

TEST(SiteText, ClockAndSlug) {
  EXPECT_EQ(ClockText(0), "0:00.0");
  EXPECT_EQ(ClockText(83.56), "1:23.5");
  EXPECT_EQ(ClockText(600), "10:00.0");
  EXPECT_NE(SiteSlug("a/b.tlp"), SiteSlug("a-b.tlp"));  // the same letters, two paths
  EXPECT_EQ(SiteSlug("a/b.tlp").rfind("a-b-", 0), 0u);
  EXPECT_EQ(SiteSlug("...").rfind("item-", 0), 0u);
}

}  // namespace
}  // namespace tolp::tool
