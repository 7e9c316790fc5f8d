// Tests of `tolp render` on presentations built in code: pictures of frames at chosen times,
// the sound track, the end of a render, keys, script options, the clock, and determinism.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/tools/tool_test_util.h"

namespace tolp::tool {
namespace {

using tolp::testing::Bytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::ReadPng;
using tolp::testing::ReadWav;
using tolp::testing::RunTolp;
using tolp::testing::SoundArchiveBuilder;
using tolp::testing::TempDir;

using Colour = std::array<std::uint8_t, 3>;
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kRed{255, 0, 0};
constexpr Colour kGreen{0, 255, 0};

// Palette entry 1 red, 2 green (levels 15); colour 1 is bit 0, colour 2 is bit 1.
constexpr const char* kColours = "pa _1,15,0,0\npa _2,0,15,0\n";

class RenderTest : public ::testing::Test {
 protected:
  std::string Write(const PresentationBuilder& builder, const std::string& name = "p.tlp") {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(tolp::testing::WriteFile(path, builder.Build()));
    return path;
  }
  std::string Script(const std::string& script) {
    return Write(PresentationBuilder().Script(std::string(kColours) + script));
  }

  /// Renders one frame at `at` seconds and reads it back.
  tolp::testing::PngPicture FrameAt(const std::string& file, double at,
                                    std::vector<std::string> extra = {}) {
    const std::string out = dir_.File("at-" + std::to_string(at) + ".png");
    std::vector<std::string> args{"render", file, "-o", out, "--at", std::to_string(at), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunTolp(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return ReadPng(out);
  }

  TempDir dir_;
};

// Script: at 1 s the whole picture turns red, at 2 s a green box appears at 100-199.
constexpr const char* kTimedScript =
    "tc\n"
    "t1\n"
    "box0,0,639,399,0,0,0,1\n"
    "t2\n"
    "box100,100,199,199,0,0,1,0\n"
    "\\\n";

TEST_F(RenderTest, FramesAtChosenTimesShowWhatWasHandedOverBeforeThem) {
  const std::string file = Script(kTimedScript);
  const std::string out = dir_.File("frames");
  const auto r = RunTolp({"render", file, "-o", out, "--fps", "10", "--quiet"});
  ASSERT_EQ(r.code, kExitOk) << r.err;

  struct Check {
    int frame, x, y;
    Colour colour;
  };
  const Check checks[] = {
      {0, 0, 0, kBlack},    {9, 320, 200, kBlack},  {11, 0, 0, kRed},    {11, 639, 399, kRed},
      {19, 150, 150, kRed}, {21, 150, 150, kGreen}, {21, 99, 150, kRed}, {21, 199, 199, kGreen},
      {21, 200, 199, kRed}, {29, 100, 100, kGreen},
  };
  for (const Check& c : checks) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06d.png", c.frame);
    const auto png = ReadPng(out + name);
    ASSERT_TRUE(png.ok) << name;
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 400);
    EXPECT_EQ(png.ColourAt(c.x, c.y), c.colour) << name << " at " << c.x << "," << c.y;
  }
  // The script halts just after 2 s; the render goes on for one more second.
  EXPECT_TRUE(std::filesystem::exists(out + "/frame_000030.png"));
  EXPECT_FALSE(std::filesystem::exists(out + "/frame_000031.png"));
  const auto wav = ReadWav(out + "/audio.wav");
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.rate, 44100);
  EXPECT_NEAR(static_cast<double>(wav.samples.size()), 3.0 * 44100, 50);
  // Nothing but the frames and the sound track is left in the directory.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    EXPECT_EQ(e.path().filename().string()[0] != '.', true) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 32);
}

TEST_F(RenderTest, APngHoldsTheFrameAtItsTimeScaledByNearestNeighbour) {
  const std::string file = Script(kTimedScript);
  const auto png = FrameAt(file, 2.5, {"--scale", "2"});
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 1280);
  EXPECT_EQ(png.height, 800);
  EXPECT_EQ(png.ColourAt(199, 199), kRed);
  EXPECT_EQ(png.ColourAt(200, 200), kGreen);
  EXPECT_EQ(png.ColourAt(399, 399), kGreen);
  EXPECT_EQ(png.ColourAt(400, 399), kRed);
  EXPECT_EQ(FrameAt(file, 0.5).ColourAt(0, 0), kBlack);
  // Later than the script's own end: the last picture stays.
  EXPECT_EQ(FrameAt(file, 10).ColourAt(150, 150), kGreen);
}

TEST_F(RenderTest, TheSoundTrackIsTheMixerOutputWithSoundsStartingAtTheirTimes) {
  // Sound 0: 156 samples of byte 4 (one channel adds 250 x 4 = 1000), 441 output samples long
  // at 15600 Hz. Started at 1 s; at 2 s twice at once on two channels (2000).
  const std::string file =
      Write(PresentationBuilder()
                .Script("tc\nt1\npc 0\nt2\npc 0\npc 0\n\\\n")
                .Chunk(SoundArchiveBuilder().Raw(Bytes(156, 4)).End().Build()));
  const std::string out = dir_.File("s.wav");
  const auto r = RunTolp({"render", file, "-o", out, "--quiet"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const auto wav = ReadWav(out);
  ASSERT_TRUE(wav.ok);
  ASSERT_GT(wav.samples.size(), 3u * 44100 - 50);
  const auto& s = wav.samples;
  const auto first =
      std::find_if(s.begin(), s.end(), [](std::int16_t v) { return v != 0; }) - s.begin();
  EXPECT_NEAR(static_cast<double>(first), 44100, 50);
  const auto ones = std::count(s.begin(), s.begin() + 2 * 44100 - 100, 1000);
  EXPECT_NEAR(static_cast<double>(ones), 441, 1);
  EXPECT_TRUE(std::all_of(s.begin() + first, s.begin() + first + 440,
                          [](std::int16_t v) { return v == 1000; }));
  const auto second = std::find(s.begin() + first + 441, s.end(), 2000) - s.begin();
  EXPECT_NEAR(static_cast<double>(second), 2 * 44100, 50);
  EXPECT_NEAR(static_cast<double>(std::count(s.begin(), s.end(), 2000)), 441, 1);
}

TEST_F(RenderTest, TheSameFileAndArgumentsGiveTheSameBytes) {
  const std::string file =
      Write(PresentationBuilder()
                .Script(std::string(kColours) + "tc\n[20 box@0*8,0,@0*8+7,399,0,0,0,1\n+ 0,1\n"
                                                "{=@0,10 pc 0 }\nt@0\n]\n\\\n")
                .TimeScale("10")
                .Chunk(SoundArchiveBuilder().Raw(Bytes(3000, 20)).End().Build()));
  for (const std::string ext : {"", ".mp4", ".webm", ".wav"}) {
    const std::string a = dir_.File("a" + ext), b = dir_.File("b" + ext);
    ASSERT_EQ(RunTolp({"render", file, "-o", a, "--quiet"}).code, kExitOk) << ext;
    ASSERT_EQ(RunTolp({"render", file, "-o", b, "--quiet"}).code, kExitOk) << ext;
    if (ext.empty()) {
      int compared = 0;
      for (const auto& e : std::filesystem::directory_iterator(a)) {
        const std::string name = e.path().filename();
        EXPECT_TRUE(tolp::testing::FileBytes(a + "/" + name) ==
                    tolp::testing::FileBytes(b + "/" + name))
            << name;
        ++compared;
      }
      EXPECT_GT(compared, 30);
    } else {
      const auto bytes = tolp::testing::FileBytes(a);
      EXPECT_GT(bytes.size(), 100u) << ext;
      EXPECT_TRUE(bytes == tolp::testing::FileBytes(b)) << ext;
    }
  }
}

struct KeyCase {
  const char* name;
  const char* designator;  // in the key test
  const char* key;         // for --key
};

class RenderKeyTest : public RenderTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RenderKeyTest, AKeyPressReachesTheKeyTestAtItsTime) {
  // Polls the key test until it reads non-zero, then turns the picture red.
  const std::string file = Script(std::string("[\n= 1,k") + GetParam().designator +
                                  "\n]=@1,0\nbox0,0,639,399,0,0,0,1\n\\\n");
  const std::string key = std::string("2:") + GetParam().key;
  EXPECT_EQ(FrameAt(file, 1.9, {"--key", key}).ColourAt(10, 10), kBlack);
  EXPECT_EQ(FrameAt(file, 2.1, {"--key", key}).ColourAt(10, 10), kRed);
  // Without the key the script never gets there.
  EXPECT_EQ(FrameAt(file, 3).ColourAt(10, 10), kBlack);
}

INSTANTIATE_TEST_SUITE_P(Keys, RenderKeyTest,
                         ::testing::Values(KeyCase{"Space", "S", "space"},
                                           KeyCase{"Enter", "R", "enter"},
                                           KeyCase{"Tab", "T", "tab"}, KeyCase{"F1", "F1", "f1"},
                                           KeyCase{"F10", "F0", "f10"}, KeyCase{"Letter", "q", "q"},
                                           KeyCase{"Digit", "7", "7"}, KeyCase{"AnyKey", "A", "x"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, AKeyIsDownForItsHoldAndUpAfterwards) {
  // Red while space is down, green once it is up again.
  const std::string file = Script(
      "[\n= 1,kS\n]=@1,0\nbox0,0,639,399,0,0,0,1\n[\n= 1,kS\n]!@1,0\nbox0,0,639,399,0,0,1,0\n\\\n");
  EXPECT_EQ(FrameAt(file, 1.4, {"--key", "1:space:0.5"}).ColourAt(0, 0), kRed);
  EXPECT_EQ(FrameAt(file, 1.6, {"--key", "1:space:0.5"}).ColourAt(0, 0), kGreen);
}

TEST_F(RenderTest, ScriptOptionsReachTheOptionQueries) {
  // Option x's value 5 makes the left half red; option q (given as -Q) the right half green;
  // option n's text starting with "y" a box at the top left in green.
  const std::string file = Script(
      "= 1,o2x\n{=@1,5 box0,0,319,399,0,0,0,1 }\n{=oq,1 box320,0,639,399,0,0,1,0 }\n"
      "{=ony,1 box0,0,7,7,0,0,1,0 }\n\\\n");
  auto png = FrameAt(file, 0.5, {"--", "-x5", "-Q", "/nyes"});
  EXPECT_EQ(png.ColourAt(100, 100), kRed);
  EXPECT_EQ(png.ColourAt(500, 100), kGreen);
  EXPECT_EQ(png.ColourAt(0, 0), kGreen);
  png = FrameAt(file, 0.5, {"--", "-x4", "-nno"});
  EXPECT_EQ(png.ColourAt(100, 100), kBlack);
  EXPECT_EQ(png.ColourAt(500, 100), kBlack);
  EXPECT_EQ(png.ColourAt(0, 0), kBlack);
}

TEST_F(RenderTest, TheClockReadsTheGivenTimeOfDayAtTimeZero) {
  // Without a timer reset the elapsed-time term counts from midnight: 5 s at 00:00:05.
  const std::string file = Script("= 1,t\n{=@1,5 box0,0,639,399,0,0,0,1 }\n\\\n");
  EXPECT_EQ(FrameAt(file, 0.5, {"--clock", "00:00:05"}).ColourAt(0, 0), kRed);
  EXPECT_EQ(FrameAt(file, 0.5, {"--clock", "00:00:04"}).ColourAt(0, 0), kBlack);
  EXPECT_EQ(FrameAt(file, 0.5).ColourAt(0, 0), kBlack);  // noon: far beyond 5
}

struct EndCase {
  const char* name;
  const char* script;
  std::vector<std::string> args;
  double seconds;  // expected length of the sound track
};

class RenderEndTest : public RenderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RenderEndTest, TheRenderEndsWhereItShould) {
  const std::string file = Script(GetParam().script);
  const std::string out = dir_.File("end.wav");
  std::vector<std::string> args{"render", file, "-o", out, "--quiet"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = RunTolp(args);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const auto wav = ReadWav(out);
  ASSERT_TRUE(wav.ok);
  EXPECT_NEAR(static_cast<double>(wav.samples.size()) / 44100, GetParam().seconds, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RenderEndTest,
    ::testing::Values(EndCase{"OneSecondAfterTheHalt", "tc\nt2\n\\\n", {}, 3.0},
                      EndCase{"AtSeconds", "tc\nt2\n\\\n", {"--seconds", "1.5"}, 1.5},
                      EndCase{"SecondsBeyondTheHalt", "\\\n", {"--seconds", "4"}, 4.0},
                      EndCase{"WhereTheScriptRunsOffItsEnd", "tc\nt2\n", {}, 2.0},
                      EndCase{"AtExtendsTheEnd", "\\\n", {"--at", "5"}, 5.0},
                      EndCase{"NeverBeyond600Seconds", "[\ntc\nt1\n]\n", {}, 600.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, AScriptThatRunsOffAtOnceStillGivesOneFrameShowingWhatEndedAtTimeZero) {
  // The box is the first statement: it ends at time 0, so frame 0 holds it (colour index 1;
  // the palette is still black).
  const std::string file = Write(PresentationBuilder().Script("box0,0,639,399,0,0,0,1\n"));
  const std::string out = dir_.File("one");
  ASSERT_EQ(RunTolp({"render", file, "-o", out, "--quiet"}).code, kExitOk);
  EXPECT_TRUE(std::filesystem::exists(out + "/frame_000000.png"));
  EXPECT_FALSE(std::filesystem::exists(out + "/frame_000001.png"));
  const auto png = ReadPng(out + "/frame_000000.png");
  EXPECT_EQ(png.At(5, 5), 1);
  EXPECT_EQ(png.ColourAt(5, 5), kBlack);
  EXPECT_EQ(ReadWav(out + "/audio.wav").samples.size(), 44100u / 30);
}

struct VideoCase {
  const char* name;
  const char* extension;
  const char* video_codec;
  const char* audio_codec;
};

class RenderVideoTest : public RenderTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(RenderVideoTest, TheVideoOpensWithFfprobeWithItsDurationSizeAndStreams) {
  if (!tolp::testing::HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  const std::string file =
      Write(PresentationBuilder()
                .Script(std::string(kColours) + kTimedScript)
                .Chunk(SoundArchiveBuilder().Raw(Bytes(15600, 30)).End().Build()));
  const std::string out = dir_.File(std::string("v.") + GetParam().extension);
  const auto r = RunTolp({"render", file, "-o", out, "--scale", "2", "--fps", "25", "--quiet"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json probe = tolp::testing::Ffprobe(out);
  ASSERT_TRUE(probe.is_object());
  // 3.0002 s of sound and 76 frames of 1/25 s; the containers add the audio codec's padding.
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 3.04, 0.05);
  ASSERT_EQ(probe["streams"].size(), 2u);
  for (const auto& s : probe["streams"]) {
    if (s["codec_type"] == "video") {
      EXPECT_EQ(s["codec_name"], GetParam().video_codec);
      EXPECT_EQ(s["width"], 1280);
      EXPECT_EQ(s["height"], 800);
      EXPECT_EQ(s["nb_read_frames"], "76");  // 0 to 3.0002 s at 25 per second
      EXPECT_EQ(s["avg_frame_rate"], "25/1");
    } else {
      EXPECT_EQ(s["codec_name"], GetParam().audio_codec);
      EXPECT_EQ(s["channels"], 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Videos, RenderVideoTest,
                         ::testing::Values(VideoCase{"Mp4", "mp4", "h264", "aac"},
                                           VideoCase{"Matroska", "mkv", "h264", "aac"},
                                           VideoCase{"Webm", "webm", "vp9", "opus"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, ErrorsOfAValidFileAndItsOutput) {
  const std::string file = Script("\\\n");
  auto r = RunTolp({"render", file, "-o", dir_.File("missing/out.wav"), "--quiet"});
  EXPECT_EQ(r.code, kExitIo);
  EXPECT_NE(r.err.find(dir_.File("missing/out.wav") + ": cannot write: No such file or directory"),
            std::string::npos)
      << r.err;
  r = RunTolp({"render", file, "-o", dir_.File("missing/out.mp4"), "--quiet"});
  EXPECT_EQ(r.code, kExitIo);
  EXPECT_NE(r.err.find(dir_.File("missing/out.mp4") + ": cannot write: No such file or directory"),
            std::string::npos)
      << r.err;
  ASSERT_TRUE(tolp::testing::WriteFile(dir_.File("plain"), Bytes{'x'}));
  r = RunTolp({"render", file, "-o", dir_.File("plain/frames"), "--quiet"});
  EXPECT_EQ(r.code, kExitIo);
  EXPECT_NE(r.err.find("cannot create directory"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

TEST_F(RenderTest, AFileThatIsNoPresentationIsReportedWithWhatAndWhere) {
  Bytes bytes = PresentationBuilder().Script("\\\n").Build();
  bytes[10] = 'X';
  const std::string file = dir_.File("demo.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(file, bytes));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", file},
                                               {"extract", file, dir_.File("x")},
                                               {"render", file, "-o", dir_.File("x.wav")}}) {
    const auto r = RunTolp(args);
    EXPECT_EQ(r.code, kExitBadPresentation) << args[0];
    EXPECT_EQ(r.err, "tolp " + args[0] + ": " + file +
                         ": not a presentation: expected \"TOLP\" at offset 10\n")
        << args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("x.wav")));
}

TEST(RenderInterrupt, AnInterruptedRenderLeavesNothingBehindAndEndsByItsSignal) {
  TempDir dir;
  const std::string file = dir.File("loop.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(
      file, PresentationBuilder().Script("[\nbox0,0,639,399,0,0,0,1\ntc\nt1\n]\n").Build()));
  const std::string out = dir.File("out.mp4");
  const std::string tolp = std::string(TOLP_BUILD_DIR) + "/tolp";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(tolp.c_str(), "tolp", "render", file.c_str(), "-o", out.c_str(), "--quiet",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Interrupt once the temporary file exists, that is, once the render writes.
  bool writing = false;
  for (int i = 0; i < 2000 && !writing; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind(".out.mp4.tmp-", 0) == 0) writing = true;
    }
    if (!writing) ::usleep(5000);
  }
  EXPECT_TRUE(writing);
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"loop.tlp"});
}

// --max-time bounds the real time of a render; a budget of a microsecond is spent before the
// first frame whatever the machine.
TEST(RenderMaxTime, AtTheLimitNothingIsWrittenUnlessPartialOutputIsAllowed) {
  TempDir dir;
  const std::string file = dir.File("busy.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(
      file, PresentationBuilder().Script("pa _1,15,0,0\n[ box0,0,9,9,0,0,0,1 ]\n").Build()));
  for (const std::string& out : {dir.File("a.wav"), dir.File("frames"), dir.File("a.png")}) {
    std::vector<std::string> args{"render", file, "-o", out, "--max-time", "0.000001", "--quiet"};
    if (out.ends_with(".png")) args.insert(args.end(), {"--at", "3"});
    const auto r = RunTolp(args);
    EXPECT_EQ(r.code, kExitIo) << out;
    EXPECT_NE(r.err.find("--max-time"), std::string::npos) << r.err;
    EXPECT_TRUE(!std::filesystem::exists(out) || std::filesystem::is_empty(out)) << out;
  }
  const std::string partial = dir.File("partial");
  const auto r = RunTolp(
      {"render", file, "-o", partial, "--max-time", "0.000001", "--allow-partial", "--quiet"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.err.find("warning"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(partial + "/frame_000000.png"));
  EXPECT_TRUE(ReadWav(partial + "/audio.wav").ok);
  EXPECT_EQ(RunTolp({"render", file, "-o", partial, "--max-time", "0"}).code, kExitUsage);
}

// A directory render is whole or nothing: written beside OUT, then put in its place. An OUT that
// holds anything is replaced only with --force, and only when it holds an earlier render alone.
TEST(RenderDirectory, AnEarlierRenderIsReplacedWholeOnlyWithForce) {
  TempDir dir;
  const std::string file = dir.File("p.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(file, PresentationBuilder().Script("tc3 \\").Build()));
  const std::string out = dir.File("frames");
  ASSERT_EQ(RunTolp({"render", file, "-o", out, "--fps", "10", "--quiet"}).code, kExitOk);
  const auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(out),
                         std::filesystem::directory_iterator());
  };
  EXPECT_EQ(count(), 40 + 1);  // 4 s at 10 frames a second, and the sound
  // Again into the same directory: refused without --force, and nothing changes.
  const auto again = RunTolp({"render", file, "-o", out, "--seconds", "1", "--quiet"});
  EXPECT_EQ(again.code, kExitIo);
  EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
  EXPECT_EQ(count(), 41);
  // With --force the shorter render replaces the whole earlier one: no older frame stays.
  ASSERT_EQ(
      RunTolp({"render", file, "-o", out, "--seconds", "1", "--fps", "10", "--force", "--quiet"})
          .code,
      kExitOk);
  EXPECT_EQ(count(), 10 + 1);
  EXPECT_FALSE(std::filesystem::exists(out + "/frame_000010.png"));
  // A file that no render writes keeps --force from replacing the directory.
  ASSERT_TRUE(tolp::testing::WriteFile(out + "/notes.txt", Bytes{'x'}));
  const auto foreign = RunTolp({"render", file, "-o", out, "--force", "--quiet"});
  EXPECT_EQ(foreign.code, kExitIo);
  EXPECT_NE(foreign.err.find("notes.txt"), std::string::npos) << foreign.err;
  EXPECT_TRUE(std::filesystem::exists(out + "/notes.txt"));
  // No temporary directory is left beside the output by any of these.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(RenderReport, TheLastLineSaysWhatWasWritten) {
  TempDir dir;
  const std::string file = dir.File("p.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(file, PresentationBuilder().Script("tc1 \\").Build()));
  const std::string out = dir.File("s.wav");
  const auto r = RunTolp({"render", file, "-o", out});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.err.rfind("wrote " + out + " (2.00 s of sound, ", 0), 0u) << r.err;
  const auto quiet = RunTolp({"render", file, "-o", out, "--quiet"});
  EXPECT_EQ(quiet.err, "");
}

// The animated GIF, taken apart again by ImageMagick (installed with the build's packages): at
// each frame time its picture is the one the renderer gives for that moment.
TEST(RenderGif, EveryFrameShowsThePictureOfItsTime) {
  if (std::system("convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no convert";
  TempDir dir;
  const std::string file = dir.File("p.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(
      file, PresentationBuilder()
                .Script("pa _1,15,0,0\npa _2,0,15,0\ntc\n[4 box@0*80,0,@0*80+79,99,0,0,0,1\n+@0,1\n"
                        "t1c\n]\npa _1,0,0,15\ntc1\n\\\n")
                .Build()));
  const std::string gif = dir.File("a.gif");
  ASSERT_EQ(RunTolp({"render", file, "-o", gif, "--fps", "2", "--quiet"}).code, kExitOk);
  const std::string frames = dir.File("frame-%02d.png");
  ASSERT_EQ(std::system(("convert " + gif + " -coalesce " + frames).c_str()), 0);
  // Each frame's delay (hundredths): the frame starts where the ones before it end.
  std::vector<int> delays;
  {
    FILE* p = popen(("identify -format '%T\n' " + gif).c_str(), "r");
    char line[32];
    while (std::fgets(line, sizeof line, p)) delays.push_back(std::atoi(line));
    pclose(p);
  }
  // A new picture shows at 0.5, 1.5, 2.5, 3.5 and 4.5 s: a box each second, then the palette,
  // each handed over just after a whole second (a wait ends at its first poll past it); at time
  // 0 only the first statement has run.
  ASSERT_EQ(delays.size(), 6u);
  int start_cs = 0;
  for (std::size_t k = 0; k < delays.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%02zu.png", k);
    const std::string at = dir.File("at.png");
    ASSERT_EQ(
        RunTolp({"render", file, "-o", at, "--at", std::to_string(start_cs / 100.0), "--quiet"})
            .code,
        kExitOk);
    const std::string compare = "compare -metric AE " + dir.File(name) + " " + at + " null: 2>&1";
    FILE* p = popen(compare.c_str(), "r");
    char buffer[64] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(buffer), "0") << name << " at " << start_cs;
    start_cs += delays[k];
  }
  EXPECT_EQ(start_cs, 600);  // the halt at 5 s, and the second after it
}

// The animated PNG: its chunks whole (lengths and check values), as many frame controls as acTL
// counts with their sequence numbers in order, and (decoded by FFmpeg) the picture of a moment
// the renderer's own for it.
TEST(RenderApng, ChunksAreWholeAndFramesShowThePicturesOfTheirTimes) {
  TempDir dir;
  const std::string file = dir.File("p.tlp");
  ASSERT_TRUE(tolp::testing::WriteFile(
      file, PresentationBuilder()
                .Script("pa _1,15,0,0\ntc\n[4 box@0*80,0,@0*80+79,99,0,0,0,1\n+@0,1\nt1c\n]\n\\\n")
                .Build()));
  const std::string apng = dir.File("a.apng");
  ASSERT_EQ(RunTolp({"render", file, "-o", apng, "--fps", "2", "--quiet"}).code, kExitOk);
  std::ifstream in(apng, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(d.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto u32 = [&](std::size_t p) {
    return (std::uint32_t(std::uint8_t(d[p])) << 24) |
           (std::uint32_t(std::uint8_t(d[p + 1])) << 16) |
           (std::uint32_t(std::uint8_t(d[p + 2])) << 8) | std::uint32_t(std::uint8_t(d[p + 3]));
  };
  std::uint32_t frames = 0, controls = 0, next_sequence = 0;
  bool ended = false;
  for (std::size_t p = 8; p + 12 <= d.size();) {
    const std::uint32_t n = u32(p);
    const std::string type = d.substr(p + 4, 4);
    ASSERT_LE(p + 12 + n, d.size()) << type;
    const auto* bytes = reinterpret_cast<const Bytef*>(d.data() + p + 4);
    EXPECT_EQ(crc32(0L, bytes, n + 4), u32(p + 8 + n)) << type;
    if (type == "acTL") frames = u32(p + 8);
    if (type == "fcTL" || type == "fdAT") {
      EXPECT_EQ(u32(p + 8), next_sequence++) << type;
      controls += type == "fcTL";
    }
    ended = type == "IEND";
    p += 12 + n;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(frames, controls);
  EXPECT_GE(frames, 4u);
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string got = dir.File("got.png"), want = dir.File("want.png");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + apng + " -vf \"select='gte(t,2.5)'\" " +
                         "-frames:v 1 -pix_fmt rgb24 " + got)
                            .c_str()),
            0);
  ASSERT_EQ(RunTolp({"render", file, "-o", want, "--at", "2.5", "--quiet"}).code, kExitOk);
  const auto a = tolp::testing::ReadPngAsRgb(got), b = tolp::testing::ReadPngAsRgb(want);
  ASSERT_EQ(a.rgb.size(), b.rgb.size());
  EXPECT_TRUE(a.rgb == b.rgb);
}

}  // namespace
}  // namespace tolp::tool
