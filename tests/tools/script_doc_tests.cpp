// Every example of docs/script.md, packed with the example kit the page describes and rendered,
// with the result its "expect" note describes asserted.
//
// An example is a ```tolp block; the HTML comment behind it lists what must hold:
//   scale N                 the presentation's time scale (default 1)
//   key T:KEY               a key press for the renders (as render's --key)
//   option -X...            a script option for the renders
//   var N = V               after running to the halt (or 200,000 statements): variable N is V
//   halted | running        whether the script has halted by then
//   pixel X,Y at T = R,G,B  the rendered frame at T seconds has that colour at (X, Y)
//   sound at T | silence at T   the sound track around T seconds (50 ms) is or is not silent
//   check clean | check: TEXT   what `tolp check` says of the packed file
// The worked example's ```json block is its presentation.json, used instead of the kit.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/wav_writer.h"

namespace tolp::tool {
namespace {

using Json = nlohmann::json;
using testing::TempDir;

struct Example {
  int line = 0;  // of the ```tolp line in the page
  std::string script;
  std::vector<std::string> expect;
  std::string json;  // the worked example's presentation.json, else empty
};

void PrintTo(const Example& e, std::ostream* os) { *os << "docs/script.md:" << e.line; }

std::vector<Example> ReadExamples() {
  std::ifstream in(TOLP_SOURCE_DIR "/docs/script.md");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<Example> examples;
  std::string json;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "```json") {
      std::string text;
      for (++i; i < lines.size() && lines[i] != "```"; ++i) text += lines[i] + "\n";
      json = text;
      continue;
    }
    if (lines[i] != "```tolp") continue;
    Example e;
    e.line = static_cast<int>(i) + 1;
    for (++i; i < lines.size() && lines[i] != "```"; ++i) e.script += lines[i] + "\n";
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].empty()) ++j;
    if (j < lines.size() && lines[j].rfind("<!-- expect", 0) == 0) {
      for (++j; j < lines.size() && lines[j] != "-->"; ++j) e.expect.push_back(lines[j]);
    }
    for (const std::string& x : e.expect) {
      if (x == "worked example") e.json = json;
    }
    examples.push_back(std::move(e));
  }
  return examples;
}

/// A 16-colour PNG drawn in the colours of the kit's palette 0, colour `transparent` (if any)
/// transparent.
void WritePng(const std::string& path, int width, int height, const std::vector<png_byte>& indices,
              int transparent) {
  std::vector<std::uint8_t> alphas;
  if (transparent >= 0) {
    alphas.assign(16, 255);
    alphas[std::size_t(transparent)] = 0;
  }
  std::vector<png_color> colours(16, png_color{143, 143, 143});
  const png_color first[] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},
                             {0, 255, 0}, {0, 0, 255},     {255, 255, 0}};
  std::copy(std::begin(first), std::end(first), colours.begin());
  tolp::testing::WriteIndexedPng(path, width, height, indices, 16, alphas, colours);
}

/// The example kit the page describes: palettes 0 and 1, images 0 and 1, sounds 0 and 1.
void WriteKit(const TempDir& dir, Json& json) {
  WritePng(dir.File("block.png"), 64, 32, std::vector<png_byte>(64 * 32, 2), -1);
  std::vector<png_byte> half(16 * 8, 15);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) half[std::size_t(y * 16 + x)] = 5;
  }
  WritePng(dir.File("half.png"), 16, 8, half, 15);
  for (const auto& [name, hz, seconds] :
       {std::tuple{"tone.wav", 440.0, 0.5}, std::tuple{"low.wav", 220.0, 2.0}}) {
    std::vector<short> samples(static_cast<std::size_t>(15600 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = short(16000 * std::sin(2 * 3.14159265358979 * hz * double(i) / 15600));
    }
    ASSERT_TRUE(WriteWav16(dir.File(name), samples.data(), samples.size(), 15600, nullptr));
  }
  json = Json::parse(R"({
    "script": "script.txt",
    "graphics": [
      {"palette": [[0,0,0], [15,15,15], [15,0,0], [0,15,0], [0,0,15], [15,15,0],
                   [8,8,8], [8,8,8], [8,8,8], [8,8,8], [8,8,8], [8,8,8], [8,8,8], [8,8,8],
                   [8,8,8], [8,8,8]]},
      {"palette": [[0,0,15], [15,0,0], [0,15,0], [15,15,15]]},
      {"image": "block.png", "x": 0, "y": 0},
      {"image": "half.png", "x": 10, "y": 100}
    ],
    "sounds": [{"file": "tone.wav"}, {"file": "low.wav"}]
  })");
}

/// "picture NAME WxH R,G,B; X1,Y1,X2,Y2 R,G,B; ...": an RGB PNG as a paint program saves one,
/// of one colour with rectangles of others on it.
void WritePicture(const std::string& dir, const std::string& line) {
  std::istringstream in(line.substr(line.find(' ') + 1));
  std::string name, size;
  in >> name >> size;
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &width, &height), 2) << line;
  std::vector<png_byte> rgb(std::size_t(width) * std::size_t(height) * 3);
  std::string part;
  bool background = true;
  while (std::getline(in, part, ';')) {
    int x1 = 0, y1 = 0, x2 = width - 1, y2 = height - 1, r = 0, g = 0, b = 0;
    if (background) {
      ASSERT_EQ(std::sscanf(part.c_str(), " %d,%d,%d", &r, &g, &b), 3) << line;
    } else {
      ASSERT_EQ(std::sscanf(part.c_str(), " %d,%d,%d,%d %d,%d,%d", &x1, &y1, &x2, &y2, &r, &g, &b),
                7)
          << line;
    }
    background = false;
    for (int y = y1; y <= y2; ++y) {
      for (int x = x1; x <= x2; ++x) {
        png_byte* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        p[0] = png_byte(r), p[1] = png_byte(g), p[2] = png_byte(b);
      }
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(
      png_image_write_to_file(&image, (dir + "/" + name).c_str(), 0, rgb.data(), 0, nullptr))
      << line;
}

/// "tone NAME HZ SECONDS": a 16-bit WAV at 22050 Hz, as a recorder might give it.
void WriteTone(const std::string& dir, const std::string& line) {
  std::istringstream in(line.substr(line.find(' ') + 1));
  std::string name;
  double hz = 0, seconds = 0;
  in >> name >> hz >> seconds;
  std::vector<short> samples(static_cast<std::size_t>(22050 * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = short(16000 * std::sin(2 * 3.14159265358979 * hz * double(i) / 22050));
  }
  ASSERT_TRUE(WriteWav16(dir + "/" + name, samples.data(), samples.size(), 22050, nullptr));
}

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class ScriptDoc : public ::testing::TestWithParam<Example> {};

TEST(ScriptDocPage, HasExamplesAndEachSaysWhatToExpect) {
  const std::vector<Example> examples = ReadExamples();
  EXPECT_GE(examples.size(), 20u);
  for (const Example& e : examples) EXPECT_FALSE(e.expect.empty()) << "docs/script.md:" << e.line;
}

TEST_P(ScriptDoc, ExampleDoesWhatThePageSays) {
  const Example& e = GetParam();
  TempDir dir;
  Json json;
  WriteKit(dir, json);
  if (!e.json.empty()) json = Json::parse(e.json);
  std::vector<std::string> render_extra;
  for (const std::string& x : e.expect) {
    const auto w = Words(x);
    if (w.size() == 2 && w[0] == "scale") json["time_scale"] = std::stod(w[1]);
    if (w.size() == 2 && w[0] == "key") render_extra.insert(render_extra.end(), {"--key", w[1]});
  }
  std::vector<std::string> options;
  for (const std::string& x : e.expect) {
    const auto w = Words(x);
    if (w.size() == 2 && w[0] == "option") options.push_back(w[1]);
  }
  for (const std::string& x : e.expect) {
    if (x.rfind("picture ", 0) == 0) WritePicture(dir.path(), x);
    if (x.rfind("tone ", 0) == 0) WriteTone(dir.path(), x);
  }
  std::ofstream(dir.File("presentation.json")) << json.dump();
  std::ofstream(dir.File("script.txt"), std::ios::binary) << e.script;
  std::vector<std::uint8_t> bytes;
  PackReport report;
  PackError error;
  ASSERT_TRUE(BuildPresentation(dir.path(), bytes, report, error)) << error.message;
  const std::string file = dir.File("example.tlp");
  ASSERT_TRUE(testing::WriteFile(file, bytes));

  auto render = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"render", file});
    args.insert(args.end(), render_extra.begin(), render_extra.end());
    args.push_back("--quiet");
    if (!options.empty()) {
      args.push_back("--");
      args.insert(args.end(), options.begin(), options.end());
    }
    const testing::ToolResult r = testing::RunTolp(args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
  };
  std::unique_ptr<testing::ScriptRunner> run;
  auto ran = [&]() -> testing::ScriptRunner& {
    if (!run) {
      run = std::make_unique<testing::ScriptRunner>();
      EXPECT_TRUE(run->Load(bytes));
      run->Run(200000);
    }
    return *run;
  };
  int renders = 0;
  for (const std::string& x : e.expect) {
    SCOPED_TRACE(x);
    const auto w = Words(x);
    if (w.empty()) continue;
    if (w[0] == "var" && w.size() == 4) {
      EXPECT_EQ(ran().var(std::stoi(w[1])), std::stoi(w[3]));
    } else if (w[0] == "halted") {
      EXPECT_TRUE(ran().halted());
    } else if (w[0] == "running") {
      EXPECT_FALSE(ran().halted());
    } else if (w[0] == "pixel" && w.size() == 6) {
      int px = 0, py = 0, r = 0, g = 0, b = 0;
      ASSERT_EQ(std::sscanf(w[1].c_str(), "%d,%d", &px, &py), 2);
      ASSERT_EQ(std::sscanf(w[5].c_str(), "%d,%d,%d", &r, &g, &b), 3);
      const std::string out = dir.File("frame" + std::to_string(renders++) + ".png");
      render({"-o", out, "--at", w[3]});
      const testing::PngPicture png = testing::ReadPng(out);
      ASSERT_TRUE(png.ok);
      EXPECT_EQ(png.ColourAt(px, py),
                (std::array<std::uint8_t, 3>{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)}));
    } else if ((w[0] == "sound" || w[0] == "silence") && w.size() == 3) {
      const double at = std::stod(w[2]);
      const std::string out = dir.File("sound" + std::to_string(renders++) + ".wav");
      render({"-o", out, "--seconds", std::to_string(at + 0.1)});
      const testing::WavSound wav = testing::ReadWav(out);
      ASSERT_TRUE(wav.ok);
      const std::size_t from = static_cast<std::size_t>(at * 44100);
      bool loud = false;
      for (std::size_t i = from; i < from + 2205 && i < wav.samples.size(); ++i) {
        loud = loud || wav.samples[i] != 0;
      }
      EXPECT_EQ(loud, w[0] == "sound");
    } else if (w[0] == "check") {
      const testing::ToolResult r = testing::RunTolp({"check", file});
      if (x == "check clean") {
        EXPECT_EQ(r.code, kExitOk) << r.out;
      } else {
        EXPECT_EQ(r.code, kExitFindings);
        EXPECT_NE(r.out.find(x.substr(x.find(':') + 2)), std::string::npos) << r.out;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Page, ScriptDoc, ::testing::ValuesIn(ReadExamples()),
                         [](const auto& info) { return "Line" + std::to_string(info.param.line); });

}  // namespace
}  // namespace tolp::tool
