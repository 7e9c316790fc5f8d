// Tests of `tolp render --keys SESSION` (and trace's): a session renders as its keys, clock,
// script options and length given one by one would, a state file gives its session, --key adds
// keys, and sessions of another file, damaged, newer or unreadable are refused before anything is
// written.
#include <gtest/gtest.h>

#include <filesystem>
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
using tolp::testing::PresentationBuilder;
using tolp::testing::ReadPng;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;

using Colour = std::array<std::uint8_t, 3>;
// Level 15 in the script's palette lines reads back from a PNG as 255, and level 0 as 0.
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kRed{255, 0, 0};
constexpr Colour kGreen{0, 255, 0};

// The left half red with option -x5, the top left corner green at 00:00:05 (the elapsed-time
// term counts from midnight), the right half green once space is down.
constexpr const char* kScript =
    "pa _1,15,0,0\npa _2,0,15,0\n= 1,o2x\n{=@1,5 box0,0,319,399,0,0,0,1 }\n"
    "= 3,t\n{=@3,5 box0,0,7,7,0,0,1,0 }\n"
    "[\n= 2,kS\n]=@2,0\nbox320,0,639,399,0,0,1,0\n\\\n";

// Each test gets its own directory holding one presentation and a matching session in memory. The
// session stands for the arguments --key 1.5:space:0.2, --clock 00:00:05, --seconds 3 and -x5, so
// a change to a value here has to be made in the tests that spell those arguments out.
class RenderSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = PresentationBuilder().Script(kScript).Build();
    path_ = dir_.File("p.tlp");
    ASSERT_TRUE(tolp::testing::WriteFile(path_, file_));
    session_.file_name = "p.tlp";
    // Taken over the same bytes that were written to path_. This hash ties a session to its
    // presentation: the refusal tests flip one bit of it and leave the file name alone.
    session_.sha256 = kernel::Sha256(file_.data(), file_.size());
    session_.script_options = {"-x5"};
    // Microseconds from midnight: 5'000'000 is 00:00:05, the value at which the script draws its
    // green corner.
    session_.start_of_day_us = 5'000'000;
    KeyPress space;
    ASSERT_TRUE(ParseKeyName("space", space));
    // Space is down from 1.5 s to 1.7 s, so the frames at 1.4 s and 1.6 s lie on either side of
    // the press.
    space.at_us = 1'500'000;
    space.hold_us = 200'000;
    session_.keys = {space};
    // The position serves as the length: a render or trace of this session stops at 3 s, as with
    // --seconds 3 or --until 3.
    session_.position_us = 3'000'000;
  }

  // A second call with the same name overwrites the first file, so a test that needs two sessions
  // at once passes a name of its own.
  std::string WriteSessionFile(const Session& s, const std::string& name = "s.json") {
    std::string text, error;
    // EXPECT, because the fatal ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(WriteSession(s, text, &error)) << error;
    const std::string path = dir_.File(name);
    EXPECT_TRUE(tolp::testing::WriteFile(path, Bytes(text.begin(), text.end())));
    return path;
  }

  // The session argument may also be the path of a state file. The PNG is named after the time
  // alone, so another call for the same time writes to the same path; the picture is read into
  // memory before that can happen.
  tolp::testing::PngPicture FrameAt(const std::string& session, double at,
                                    std::vector<std::string> extra = {}) {
    const std::string out = dir_.File("at-" + std::to_string(at) + ".png");
    std::vector<std::string> args{"render", path_,  "--keys",           session,  "-o",
                                  out,      "--at", std::to_string(at), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunTolp(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return ReadPng(out);
  }

  TempDir dir_;
  Bytes file_;
  std::string path_;
  Session session_;
};

TEST_F(RenderSessionTest, ASessionRendersAsItsKeysClockOptionsAndLengthGivenOneByOne) {
  const std::string session = WriteSessionFile(session_);
  const std::string a = dir_.File("a.gif"), b = dir_.File("b.gif");
  ASSERT_EQ(RunTolp({"render", path_, "--keys", session, "-o", a, "--quiet"}).code, kExitOk);
  ASSERT_EQ(RunTolp({"render", path_, "--key", "1.5:space:0.2", "--clock", "00:00:05", "--seconds",
                     "3", "-o", b, "--quiet", "--", "-x5"})
                .code,
            kExitOk);
  const Bytes bytes = tolp::testing::FileBytes(a);
  // Keeps two empty or missing outputs from passing as equal.
  EXPECT_GT(bytes.size(), 100u);
  EXPECT_TRUE(bytes == tolp::testing::FileBytes(b));

  auto png = FrameAt(session, 1.4);
  EXPECT_EQ(png.ColourAt(100, 100), kRed);    // -x5
  EXPECT_EQ(png.ColourAt(0, 0), kGreen);      // 00:00:05
  EXPECT_EQ(png.ColourAt(500, 100), kBlack);  // space not yet
  EXPECT_EQ(FrameAt(session, 1.6).ColourAt(500, 100), kGreen);
}

// The manifest holds the session's keys, clock and options as the render's own: verify makes the
// same render without the session file.
TEST_F(RenderSessionTest, TheManifestOfASessionRenderVerifiesWithoutTheSession) {
  const std::string session = WriteSessionFile(session_);
  const std::string manifest = dir_.File("m.json");
  ASSERT_EQ(RunTolp({"render", path_, "--keys", session, "-o", dir_.File("v.wav"), "--quiet",
                     "--manifest", manifest})
                .code,
            kExitOk);
  // With the session gone, verify can rely on nothing but what the manifest recorded.
  std::filesystem::remove(session);
  const auto verified = RunTolp({"verify", manifest, "--quiet"});
  EXPECT_EQ(verified.code, kExitOk) << verified.err;
}

TEST_F(RenderSessionTest, TraceTakesTheSessionAsRenderDoes) {
  const std::string session = WriteSessionFile(session_);
  const auto with_session = RunTolp({"trace", path_, "--keys", session});
  const auto given = RunTolp({"trace", path_, "--key", "1.5:space:0.2", "--clock", "00:00:05",
                              "--until", "3", "--", "-x5"});
  ASSERT_EQ(with_session.code, kExitOk) << with_session.err;
  ASSERT_EQ(given.code, kExitOk) << given.err;
  EXPECT_GT(with_session.out.size(), 100u);
  EXPECT_EQ(with_session.out, given.out);
  Session foreign = session_;
  // The name in the session still matches, so the refusal must come from the hash.
  foreign.sha256[0] ^= 1;
  const auto refused = RunTolp({"trace", path_, "--keys", WriteSessionFile(foreign, "f.json")});
  EXPECT_EQ(refused.code, kExitUsage);
  EXPECT_NE(refused.err.find("this session is of another presentation: p.tlp"), std::string::npos)
      << refused.err;
}

TEST_F(RenderSessionTest, AStateFileGivesItsSessionAndKeyAddsKeysToIt) {
  // The state file of a run saved at 1 s, with the session so far (its key comes later).
  Playback playback(Playback::Settings{});
  // LoadBytes takes over the buffer, so it gets a copy and file_ stays usable.
  auto data = std::make_unique<std::uint8_t[]>(file_.size());
  std::memcpy(data.get(), file_.data(), file_.size());
  ASSERT_EQ(playback.LoadBytes(std::move(data), file_.size()), 1);
  // At 1 s space has not been pressed, so the green seen at 1.6 s has to come from the key in the
  // stored session, not from the saved state.
  playback.AdvanceTo(1'000'000);
  std::vector<std::uint8_t> state_file;
  std::string error;
  ASSERT_TRUE(WriteStateFile(session_, playback.SaveState(), state_file, &error)) << error;
  const std::string state = dir_.File("s.tolpstate");
  ASSERT_TRUE(tolp::testing::WriteFile(state, state_file));
  EXPECT_EQ(FrameAt(state, 1.6).ColourAt(500, 100), kGreen);

  Session no_keys = session_;
  // Without a key the script's loop never ends and the right half stays black, which shows that
  // the green in the next check comes from --key. The box stays once drawn, so space need not
  // still be down at 1.6 s.
  no_keys.keys.clear();
  const std::string session = WriteSessionFile(no_keys);
  EXPECT_EQ(FrameAt(session, 1.6).ColourAt(500, 100), kBlack);
  EXPECT_EQ(FrameAt(session, 1.6, {"--key", "1:space"}).ColourAt(500, 100), kGreen);
}

TEST_F(RenderSessionTest, WhatIsNotASessionOfTheFileIsRefusedBeforeAnythingIsWritten) {
  Session foreign = session_;
  // The last byte here, the first in the trace test: a comparison of only part of the hash would
  // miss one of them.
  foreign.sha256[31] ^= 1;
  std::string text;
  ASSERT_TRUE(WriteSession(session_, text, nullptr));
  const auto text_file = [&](const std::string& name, const std::string& content) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(tolp::testing::WriteFile(path, Bytes(content.begin(), content.end())));
    return path;
  };
  // A session that is accepted by itself, so in the cases using it the extra argument alone causes
  // the refusal.
  const std::string good = WriteSessionFile(session_, "good.json");
  const struct {
    const char* name;
    std::string session;
    std::vector<std::string> extra;
    int code;
    std::string message;
  } cases[] = {
      {"OfAnotherFile",
       WriteSessionFile(foreign, "foreign.json"),
       {},
       kExitUsage,
       "this session is of another presentation: p.tlp (SHA-256 " + Sha256Hex(foreign.sha256) +
           "), not of " + path_},
      {"Damaged",
       text_file("cut.json", text.substr(0, text.size() - 9)),
       {},
       kExitUsage,
       "not a session file"},
      {"Newer",
       text_file("newer.json", R"({"schema": "tolp-session/7"})"),
       {},
       kExitUsage,
       "newer version of Tolp (tolp-session/7)"},
      {"Missing", dir_.File("missing.json"), {}, kExitIo, "cannot read"},
      {"WithAClock", good, {"--clock", "10:00:00"}, kExitUsage, "--keys takes the clock"},
      {"WithScriptOptions", good, {"--", "-x4"}, kExitUsage, "--keys takes the clock"},
  };
  for (const auto& c : cases) {
    const std::string out = dir_.File(std::string(c.name) + ".wav");
    std::vector<std::string> args{"render", path_, "--keys", c.session, "-o", out, "--quiet"};
    // The extra arguments go last because everything after "--" is read as script options.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = RunTolp(args);
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // Each case has its own output name, so a file left by one cannot be mistaken for another's.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}

}  // namespace
}  // namespace tolp::tool
