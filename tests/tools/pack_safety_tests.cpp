// `tolp pack` on sources that must be refused or warned about: names leaving the source
// directory, devices and huge files, header numbers the file cannot hold, and the checks of
// its own output; the streamed resampler against the whole-sound formula.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/pack_sound.h"

namespace tolp::tool {
namespace {

using Json = nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

/// An 8 x 1 indexed PNG with the given palette colours, pixel i of colour i % count.
void WritePng(const std::string& path, const std::vector<png_color>& colours) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 8, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  png_write_info(png, info);
  std::vector<png_byte> row(8);
  for (std::size_t i = 0; i < 8; ++i) row[i] = png_byte(i % colours.size());
  png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const std::vector<png_color> kLevelColours = {{0, 0, 0}, {255, 255, 255}, {31, 47, 63}};

class PackSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePng(dir.File("pic.png"), kLevelColours);
    WriteText(dir.File("script.txt"), "d0\n\\\n");
    json =
        Json{{"script", "script.txt"},
             {"graphics", Json::array({Json{{"palette", "pic.png"}}, Json{{"image", "pic.png"}}})}};
  }

  int Pack() {
    WriteText(dir.File("presentation.json"), json.dump());
    return PackJsonAsIs();
  }
  int PackJsonAsIs() {
    out.clear();
    report = PackReport{};
    PackError error;
    message.clear();
    if (BuildPresentation(dir.path(), out, report, error)) return 0;
    message = error.message;
    return error.exit_code;
  }
  std::string Warnings() const {
    std::string all;
    for (const std::string& w : report.warnings) all += w + "\n";
    return all;
  }

  TempDir dir;
  Json json;
  std::vector<std::uint8_t> out;
  PackReport report;
  std::string message;
};

struct Refusal {
  const char* name;
  std::function<void(TempDir&, Json&)> spoil;
  const char* reason;
};

class PackRefuses : public PackSafety, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackRefuses, WithExitTwoAndTheReason) {
  GetParam().spoil(dir, json);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Pack(), 2) << message;
  EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
  // Nothing is read before the refusal: not a device's endless bytes, not a huge file.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

const Refusal kRefusals[] = {
    {"ScriptIsADirectory",
     [](TempDir& d, Json& j) {
       fs::create_directory(d.File("scripts"));
       j["script"] = "scripts";
     },
     "is a directory, not a file"},
    {"ScriptOutsideByAbsolutePath", [](TempDir&, Json& j) { j["script"] = "/etc/hostname"; },
     "\"/etc/hostname\" must be a path inside the source directory"},
    {"ScriptOutsideByDotDot", [](TempDir&, Json& j) { j["script"] = "../script.txt"; },
     "must not leave the source directory"},
    {"ScriptThroughASymbolicLinkOut",
     [](TempDir& d, Json& j) {
       fs::create_symlink("/etc/hostname", d.File("link.txt"));
       j["script"] = "link.txt";
     },
     "leads out of the source directory"},
    {"PictureIsAFifo",
     [](TempDir& d, Json& j) {
       ASSERT_EQ(::mkfifo(d.File("fifo.png").c_str(), 0600), 0);
       j["graphics"][1]["image"] = "fifo.png";
     },
     "is not a regular file"},
    {"SparseHugeSound",
     [](TempDir& d, Json& j) {
       const int fd = ::open(d.File("huge.wav").c_str(), O_WRONLY | O_CREAT, 0600);
       ASSERT_GE(fd, 0);
       ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);  // 2 GiB, no blocks written
       ::close(fd);
       j["sounds"] = Json::array({Json{{"file", "huge.wav"}}});
     },
     "more than the 1073741824 a source of its kind may"},
    {"TimeScaleTooSmallForTheHeader", [](TempDir&, Json& j) { j["time_scale"] = 1e-300; },
     "it would read as 0"},
    {"TimeScaleTooLargeForTheHeader", [](TempDir&, Json& j) { j["time_scale"] = 1e300; },
     "it would read as infinity"},
    {"MarkNumberBeyondAnyInteger",
     [](TempDir&, Json& j) { j["mark_number"] = std::uint64_t{18446744073709551615u}; },
     "18446744073709551615 lies outside 0 to 2147483647"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PackRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackSafety, PresentationJsonLinkedToADeviceIsRefusedAtOnce) {
  fs::create_symlink("/dev/zero", dir.File("presentation.json"));
  EXPECT_EQ(PackJsonAsIs(), 2) << message;
  EXPECT_NE(message.find("presentation.json: leads out of the source directory"), std::string::npos)
      << message;
  // A device inside the source directory is no regular file either.
  fs::remove(dir.File("presentation.json"));
  ASSERT_EQ(::mkfifo(dir.File("presentation.json").c_str(), 0600), 0);
  EXPECT_EQ(PackJsonAsIs(), 2) << message;
  EXPECT_NE(message.find("is not a regular file"), std::string::npos) << message;
}

// An empty script used to give a file whose header ended in its third mark line; the missing
// halt is now added, so the file loads and halts at once.
TEST_F(PackSafety, AnEmptyScriptGetsItsHaltAndLoads) {
  WriteText(dir.File("script.txt"), "");
  ASSERT_EQ(Pack(), 0) << message;
  EXPECT_NE(Warnings().find("script.txt: the script does not end with the halt statement"),
            std::string::npos)
      << Warnings();
  testing::ScriptRunner run;
  ASSERT_TRUE(run.Load(out));
  EXPECT_EQ(run.Run(), 1u);
  EXPECT_TRUE(run.halted());
}

TEST_F(PackSafety, AScriptWithoutItsFinalHaltIsWarnedAboutAndStops) {
  WriteText(dir.File("script.txt"), "=@1,7\n");
  ASSERT_EQ(Pack(), 0) << message;
  EXPECT_EQ(report.warnings.size(), 1u) << Warnings();
  testing::ScriptRunner run;
  ASSERT_TRUE(run.Load(out));
  run.Run();
  EXPECT_TRUE(run.halted());
  EXPECT_EQ(run.var(1), 7);
}

TEST_F(PackSafety, TheLoaderJudgesThePackedFile) {
  std::string error;
  EXPECT_TRUE(CheckPackedFile(testing::PresentationBuilder().Script("\\\n").Build(), error));
  // What an empty script used to pack to: the header and no line behind its third mark.
  EXPECT_FALSE(
      CheckPackedFile(testing::PresentationBuilder().Header("1 1\r\n.\r\n.\r\n.").Build(), error));
  EXPECT_NE(error.find(" at offset "), std::string::npos) << error;
}

TEST_F(PackSafety, ImagesReadByIndexWithoutAPaletteRecordAreWarnedAbout) {
  json["graphics"].erase(0);
  json["graphics"][0]["by_index"] = true;
  ASSERT_EQ(Pack(), 0) << message;
  EXPECT_NE(Warnings().find("has images but no palette record"), std::string::npos) << Warnings();
}

TEST_F(PackSafety, SnappedPaletteLevelsAreWarnedAboutOncePerPalette) {
  WritePng(dir.File("off.png"), {{0, 0, 0}, {100, 0, 0}, {0, 200, 7}});
  json["graphics"] = Json::array(
      {Json{{"palette", "off.png"}}, Json{{"palette", "pic.png"}}, Json{{"palette", "off.png"}}});
  ASSERT_EQ(Pack(), 0) << message;
  ASSERT_EQ(report.warnings.size(), 2u) << Warnings();
  EXPECT_NE(report.warnings[0].find("palette 0: colour 1 (100, 0, 0)"), std::string::npos);
  EXPECT_NE(report.warnings[1].find("palette 2: colour 1"), std::string::npos);
}

TEST_F(PackSafety, APictureWithANonAsciiNameGetsAUsableImageName) {
  fs::rename(dir.File("pic.png"), dir.File("\xE7\xB5\xB5.png"));  // "絵.png"
  json["graphics"] =
      Json::array({Json{{"palette", "\xE7\xB5\xB5.png"}}, Json{{"image", "\xE7\xB5\xB5.png"}}});
  ASSERT_EQ(Pack(), 0) << message;
  const std::string bytes(out.begin(), out.end());
  EXPECT_NE(bytes.find(std::string("image0000.mag\0", 14)), std::string::npos);
}

TEST_F(PackSafety, AFullStandardOutputIsNoSuccess) {
  WriteText(dir.File("presentation.json"), json.dump());
  const std::string command = std::string(TOLP_BUILD_DIR) + "/tolp pack " + dir.path() + " -o " +
                              dir.File("x.tlp") + " > /dev/full 2>/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

/// The whole-sound windowed-sinc formula the streamed resampler must reproduce exactly.
std::vector<double> WholeSoundResample(const std::vector<double>& samples, int from_hz, int to_hz) {
  const double ratio = double(to_hz) / from_hz;
  const double cutoff = std::min(1.0, ratio) * 0.95;
  const int half = static_cast<int>(std::ceil(16.0 / std::min(1.0, ratio)));
  const std::size_t count = static_cast<std::size_t>(std::llround(double(samples.size()) * ratio));
  std::vector<double> out(count);
  const long long n = static_cast<long long>(samples.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double centre = double(i) / ratio;
    const long long first = static_cast<long long>(std::floor(centre)) - half + 1;
    double sum = 0, weight = 0;
    for (long long k = first; k < first + 2 * half; ++k) {
      const double x = double(k) - centre;
      if (std::abs(x) >= half) continue;
      const double arg = std::numbers::pi * cutoff * x;
      const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
      const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * x / half) +
                            0.08 * std::cos(2 * std::numbers::pi * x / half);
      weight += sinc * window;
      if (k >= 0 && k < n) sum += sinc * window * samples[static_cast<std::size_t>(k)];
    }
    out[i] = weight != 0 ? sum / weight : 0;
  }
  return out;
}

// Long enough that the resampler drops consumed input several times; down and up.
TEST(PackSound, TheStreamedResamplerGivesTheWholeSoundResult) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<double> samples(300000);
  for (double& s : samples) s = noise(rng);
  for (const auto& [from, to] : {std::pair{44100, 15600}, std::pair{8000, 15600}}) {
    const std::vector<double> want = WholeSoundResample(samples, from, to);
    const std::vector<double> got = Resample(samples, from, to);
    ASSERT_EQ(got.size(), want.size()) << from;
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << from << " " << i;
  }
}

// A stereo file read block by block: mixed down, resampled, every sample handed on.
TEST(PackSound, AFileIsStreamedThroughTheResampler) {
  TempDir dir;
  SF_INFO info{};
  info.samplerate = 31200;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(dir.File("s.wav").c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  std::vector<short> frames(2 * 100000);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = short((i * 7919) % 20000 - 10000);
  sf_writef_short(f, frames.data(), 100000);
  sf_close(f);
  std::vector<double> mono(100000);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    mono[i] = (frames[2 * i] / 32768.0 + frames[2 * i + 1] / 32768.0) / 2;
  }
  std::vector<double> got;
  std::string error;
  ASSERT_EQ(StreamSoundFile(
                dir.File("s.wav"), 15600, [&](double s) { got.push_back(s); }, error),
            SoundResult::kOk)
      << error;
  EXPECT_EQ(got, Resample(mono, 31200, 15600));
}

}  // namespace
}  // namespace tolp::tool
