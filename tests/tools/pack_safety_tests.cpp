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
#include "tools/tolp/pack_json.h"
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
  // The width is 8 because the encoder takes only widths that are multiples of 8. The header and
  // palette must be set before png_write_info writes them out.
  png_set_IHDR(png, info, 8, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  png_write_info(png, info);
  std::vector<png_byte> row(8);
  // The remainder keeps each index inside the palette: three colours give 0 1 2 0 1 2 0 1. The
  // list must not be empty, or the remainder would divide by zero.
  for (std::size_t i = 0; i < 8; ++i) row[i] = png_byte(i % colours.size());
  png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Replaces an existing file. Binary mode keeps the bytes as given, and the temporary stream is
// closed at the end of the statement, so the file is complete on return.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// An 8-bit mono WAV at 1 Hz of `samples` samples, byte by byte.
void WriteOneHertzWav(const std::string& path, std::uint32_t samples) {
  std::string wav = "RIFF";
  // RIFF stores its numbers with the lowest byte first, whatever the byte order of the machine.
  const auto u32 = [&wav](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&wav](unsigned v) {
    wav.push_back(static_cast<char>(v & 0xFF));
    wav.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's head make 36. Ten samples give 46.
  u32(36 + samples);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(1);  // 1 Hz
  u32(1);  // bytes a second
  u16(1);  // bytes a frame
  u16(8);  // bits a sample
  wav += "data";
  u32(samples);
  // Samples of 8 bits are unsigned with silence at 128, so this is a ramp from 128 to 191 that
  // starts again every 64 samples.
  for (std::uint32_t i = 0; i < samples; ++i) wav.push_back(static_cast<char>(128 + (i % 64)));
  // RIFF chunks are padded to an even length.
  if (samples % 2) wav.push_back(0);
  WriteText(path, wav);
}

// Each component is a shade that a level shows exactly, 0 or 16 * level + 15, so (31, 47, 63) is
// level (1, 2, 3). A palette made from these colours therefore packs without a warning about
// snapping.
const std::vector<png_color> kLevelColours = {{0, 0, 0}, {255, 255, 255}, {31, 47, 63}};

// SetUp leaves a small source directory that packs. A test changes its files or the json member,
// calls Pack, and then looks at the return value, message, report and out.
class PackSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePng(dir.File("pic.png"), kLevelColours);
    // The backslash line is the halt statement. Without it every test would get a warning about
    // the missing halt.
    WriteText(dir.File("script.txt"), "d0\n\\\n");
    // The palette record stands first, and the image's colours come from the same picture, so each
    // of them is found in the palette. Tests address the records by position: 0 is the palette, 1
    // the image.
    json =
        Json{{"script", "script.txt"},
             {"graphics", Json::array({Json{{"palette", "pic.png"}}, Json{{"image", "pic.png"}}})}};
  }

  // Writes the json member over presentation.json and then packs. A test that prepares that file
  // itself must call PackJsonAsIs instead, or its work is overwritten.
  int Pack() {
    WriteText(dir.File("presentation.json"), json.dump());
    return PackJsonAsIs();
  }
  // Returns 0 on success and otherwise the error's exit code, with its text in message. Results of
  // an earlier call are cleared first, so a test may pack more than once.
  int PackJsonAsIs() {
    out.clear();
    report = PackReport{};
    PackError error;
    message.clear();
    if (BuildPresentation(dir.path(), out, report, error)) return 0;
    message = error.message;
    return error.exit_code;
  }
  // Joins the warnings one to a line, so a test can search them all at once and print them when it
  // fails.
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

// One way to break the good source directory. spoil may change files, the json member or both, and
// reason must appear somewhere in the error message.
struct Refusal {
  const char* name;
  std::function<void(TempDir&, Json&)> spoil;
  const char* reason;
};

// PackSafety already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class PackRefuses : public PackSafety, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackRefuses, WithExitTwoAndTheReason) {
  // Runs after SetUp and before Pack, so changes to json still reach the file that Pack writes.
  GetParam().spoil(dir, json);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Pack(), 2) << message;
  EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
  // Nothing is read before the refusal: not a device's endless bytes, not a huge file.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The time scale and first number cases are valid doubles that a float cannot hold: 1e-300 rounds
// to 0, and 1e300 and 1e308 lie far above the largest float, about 3.4e38.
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
       // The name in the json looks harmless and lies inside the directory. Only following the
       // link shows that the target is elsewhere, so a check of the text alone would miss it.
       fs::create_symlink("/etc/hostname", d.File("link.txt"));
       j["script"] = "link.txt";
     },
     "leads out of the source directory"},
    {"PictureIsAFifo",
     [](TempDir& d, Json& j) {
       // Opening a FIFO for reading normally waits until something opens it for writing, and
       // nothing here does. The kind of file has to be known before such an open.
       ASSERT_EQ(::mkfifo(d.File("fifo.png").c_str(), 0600), 0);
       j["graphics"][1]["image"] = "fifo.png";
     },
     "is not a regular file"},
    {"SparseHugeSound",
     [](TempDir& d, Json& j) {
       const int fd = ::open(d.File("huge.wav").c_str(), O_WRONLY | O_CREAT, 0600);
       ASSERT_GE(fd, 0);
       // 2 GiB is 2147483648 bytes, twice the limit. The off_t operand matters, since 2 << 30 does
       // not fit a 32-bit int.
       ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);  // 2 GiB, no blocks written
       ::close(fd);
       j["sounds"] = Json::array({Json{{"file", "huge.wav"}}});
     },
     "more than the 1073741824 a source of its kind may"},
    {"TimeScaleTooSmallForTheHeader", [](TempDir&, Json& j) { j["time_scale"] = 1e-300; },
     "it would read as 0"},
    {"TimeScaleTooLargeForTheHeader", [](TempDir&, Json& j) { j["time_scale"] = 1e300; },
     "it would read as infinity"},
    {"FirstNumberTooLargeForTheHeader", [](TempDir&, Json& j) { j["first_number"] = 1e308; },
     "it would read as infinity"},
    {"PaletteLevelBeyondAByte",
     [](TempDir&, Json& j) { j["graphics"][0]["palette"] = Json::parse("[[0, 0, 256]]"); },
     "levels must be whole numbers 0 to 15 (0 to 255 as stored bytes)"},
    {"NestingDeeperThan64Levels",
     [](TempDir&, Json& j) {
       Json deep = Json::array();
       for (int i = 0; i < 64; ++i) deep = Json::array({deep});
       j["comment"] = deep;  // 65 arrays inside the top object
     },
     "line 1, column "},
    {"SoundLongerThanARecordAtItsRate",
     [](TempDir& d, Json& j) {
       // 4,100 samples at 1 Hz: 268,693,500 at 65,535 Hz, beyond the 268,435,456 bytes of a
       // raw record. Refused from the header, before anything is resampled.
       WriteOneHertzWav(d.File("slow.wav"), 4100);
       j["sounds"] = Json::array({Json{{"file", "slow.wav"}, {"rate", 65535}}});
     },
     "is too long: at 65535 Hz it takes more than the 268435456 bytes a sound record may"},
    {"MarkNumberBeyondAnyInteger",
     [](TempDir&, Json& j) { j["mark_number"] = std::uint64_t{18446744073709551615u}; },
     "18446744073709551615 lies outside 0 to 2147483647"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PackRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackSafety, PaletteLevelsAboveFifteenAreStoredAsGivenWithAWarning) {
  json["graphics"][0]["palette"] = Json::parse("[[16, 200, 255], [0, 15, 1]]");
  json["graphics"][1]["by_index"] = true;  // its colours are not those levels show
  ASSERT_EQ(Pack(), 0) << message;
  const std::string bytes(out.begin(), out.end());
  // The length 6 is needed because the fourth byte is zero, where a plain C string would end. The
  // bytes are the two colours in the given order: 16, 200, 255 and 0, 15, 1.
  EXPECT_NE(bytes.find(std::string("\x10\xC8\xFF\x00\x0F\x01", 6)), std::string::npos);
  EXPECT_NE(Warnings().find("palette[0][0] = 16 and maybe others are levels above 15"),
            std::string::npos)
      << Warnings();
}

// Returns an empty string when times is zero or negative.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct NestingCase {
  const char* name;
  std::string text;
  const char* error;  // empty: parses
};

const NestingCase kNestingCases[] = {
    {"SixtyFourLevels", std::string(64, '[') + std::string(64, ']'), ""},
    {"SixtyFiveLevels", std::string(65, '[') + std::string(65, ']'),
     "line 1, column 65: arrays and objects nest deeper than 64 levels"},
    {"OnLaterLines", "{\"a\":\n" + std::string(64, '[') + std::string(64, ']') + "}",
     "line 2, column 64: arrays and objects nest deeper than 64 levels"},
    {"BracketsInStringsDoNotNest", "{\"a\": \"" + std::string(100000, '[') + "\\\"[{\"}", ""},
    {"ClosedLevelsCountAgain", "[" + Repeat("[[]],", 1000) + "[]]", ""},
    {"AnUnendedFileOfBrackets", std::string(16u << 20, '['),
     "line 1, column 65: arrays and objects nest deeper than 64 levels"},
    {"NotJson", "{\"a\": }", "is not valid JSON: "},
};

class PackJsonNesting : public ::testing::TestWithParam<NestingCase> {};

TEST_P(PackJsonNesting, IsHeldTo64Levels) {
  Json out;
  std::string error;
  // The unended file holds 16 MiB of brackets, yet the expected error is the one at column 65: the
  // depth must be judged before the missing ends are.
  const bool parsed = ParseSourceJson(GetParam().text, out, error);
  if (!*GetParam().error) {
    EXPECT_TRUE(parsed) << error;
  } else {
    EXPECT_FALSE(parsed);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PackJsonNesting, ::testing::ValuesIn(kNestingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The sound's length is judged from its header and the resampler never starts: the sink hears
// nothing. Within the limit, every sample comes, and not one more.
TEST(PackSound, ASoundBeyondItsLimitIsRefusedBeforeResampling) {
  TempDir dir;
  WriteOneHertzWav(dir.File("slow.wav"), 10);
  std::uint64_t heard = 0;
  std::string error;
  // Ten samples at 1 Hz become 10 * 65535 = 655350. A limit one lower refuses the sound, while a
  // limit of exactly that number, below, lets it through.
  EXPECT_EQ(StreamSoundFile(
                dir.File("slow.wav"), 65535, [&](double) { ++heard; }, error, {}, 655349),
            SoundResult::kTooLong);
  EXPECT_EQ(heard, 0u);
  EXPECT_NE(error.find("gives 655350 samples at 65535 Hz, more than the 655349"), std::string::npos)
      << error;
  // The counter is still 0 after the refused call, so the total checked below comes from this call
  // alone.
  EXPECT_EQ(StreamSoundFile(
                dir.File("slow.wav"), 65535, [&](double) { ++heard; }, error, {}, 655350),
            SoundResult::kOk);
  EXPECT_EQ(heard, 655350u);
}

TEST_F(PackSafety, PresentationJsonLinkedToADeviceIsRefusedAtOnce) {
  // PackJsonAsIs is needed here, since Pack would write its json through the link into the device.
  fs::create_symlink("/dev/zero", dir.File("presentation.json"));
  EXPECT_EQ(PackJsonAsIs(), 2) << message;
  EXPECT_NE(message.find("presentation.json: leads out of the source directory"), std::string::npos)
      << message;
  // A device inside the source directory is no regular file either.
  fs::remove(dir.File("presentation.json"));
  // mkfifo fails if the name exists, so the link had to go first. fs::remove takes away the link
  // itself and leaves its target alone.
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
  // The script sets variable 1 to 7 and has no halt. Reading 7 back after the run shows that the
  // statement before the added halt is still carried out.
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
  // The shortest script, a halt alone, must be accepted, so that the refusal below is due to the
  // missing script line and not to the builder's other contents.
  EXPECT_TRUE(CheckPackedFile(testing::PresentationBuilder().Script("\\\n").Build(), error));
  // What an empty script used to pack to: the header and no line behind its third mark.
  EXPECT_FALSE(
      CheckPackedFile(testing::PresentationBuilder().Header("1 1\r\n.\r\n.\r\n.").Build(), error));
  EXPECT_NE(error.find(" at offset "), std::string::npos) << error;
}

TEST_F(PackSafety, ImagesReadByIndexWithoutAPaletteRecordAreWarnedAbout) {
  // Erasing the palette record moves the image from position 1 to 0, which is why the next line
  // addresses record 0.
  json["graphics"].erase(0);
  json["graphics"][0]["by_index"] = true;
  ASSERT_EQ(Pack(), 0) << message;
  EXPECT_NE(Warnings().find("has images but no palette record"), std::string::npos) << Warnings();
}

TEST_F(PackSafety, SnappedPaletteLevelsAreWarnedAboutOncePerPalette) {
  // Neither 100 nor 200 is a shade that a level shows: the shades around 100 are 95 and 111. Two
  // colours are off, but the palette must still give only one warning, which names the first of
  // them.
  WritePng(dir.File("off.png"), {{0, 0, 0}, {100, 0, 0}, {0, 200, 7}});
  // The exact palette in the middle gives no warning but still counts, so the second warning must
  // speak of palette 2, not 1.
  json["graphics"] = Json::array(
      {Json{{"palette", "off.png"}}, Json{{"palette", "pic.png"}}, Json{{"palette", "off.png"}}});
  ASSERT_EQ(Pack(), 0) << message;
  ASSERT_EQ(report.warnings.size(), 2u) << Warnings();
  EXPECT_NE(report.warnings[0].find("palette 0: colour 1 (100, 0, 0)"), std::string::npos);
  EXPECT_NE(report.warnings[1].find("palette 2: colour 1"), std::string::npos);
}

TEST_F(PackSafety, APictureWithANonAsciiNameGetsAUsableImageName) {
  // The file is renamed, not copied, so both records must use the new name. The bytes are its
  // UTF-8 form.
  fs::rename(dir.File("pic.png"), dir.File("\xE7\xB5\xB5.png"));  // "絵.png"
  json["graphics"] =
      Json::array({Json{{"palette", "\xE7\xB5\xB5.png"}}, Json{{"image", "\xE7\xB5\xB5.png"}}});
  ASSERT_EQ(Pack(), 0) << message;
  const std::string bytes(out.begin(), out.end());
  // The name has 13 characters, and the length 14 takes in the zero that must follow it.
  EXPECT_NE(bytes.find(std::string("image0000.mag\0", 14)), std::string::npos);
}

TEST_F(PackSafety, AFullStandardOutputIsNoSuccess) {
  WriteText(dir.File("presentation.json"), json.dump());
  // Writes to /dev/full fail for lack of space. The tool runs as a process of its own because the
  // failure concerns its standard output, which BuildPresentation alone would not show.
  const std::string command = std::string(TOLP_BUILD_DIR) + "/tolp pack " + dir.path() + " -o " +
                              dir.File("x.tlp") + " > /dev/full 2>/dev/null";
  const int status = std::system(command.c_str());
  // The exit status has a meaning only if the process ended by itself, so this is checked first.
  // The expected 3 differs from the 2 given for refused sources.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

/// The whole-sound windowed-sinc formula (every tap's sine and cosines taken afresh) that the
/// streamed resampler must reproduce.
std::vector<double> WholeSoundResample(const std::vector<double>& samples, int from_hz, int to_hz) {
  // A ratio below 1 lowers the cutoff and widens the filter. From 44100 to 15600 Hz it is about
  // 0.354, so half is ceil(45.23) = 46 input samples; going up, half stays 16.
  const double ratio = double(to_hz) / from_hz;
  const double cutoff = std::min(1.0, ratio) * 0.95;
  const int half = static_cast<int>(std::ceil(16.0 / std::min(1.0, ratio)));
  const std::size_t count = static_cast<std::size_t>(std::llround(double(samples.size()) * ratio));
  std::vector<double> out(count);
  const long long n = static_cast<long long>(samples.size());
  for (std::size_t i = 0; i < count; ++i) {
    // The place of output sample i on the input's time line. From 8000 to 15600 Hz, sample 3 lies
    // at 3 / 1.95 = 1.54, so with half = 16 the 32 taps run from -14 to 17.
    const double centre = double(i) / ratio;
    const long long first = static_cast<long long>(std::floor(centre)) - half + 1;
    double sum = 0, weight = 0;
    for (long long k = first; k < first + 2 * half; ++k) {
      const double x = double(k) - centre;
      // When centre is a whole number, the last tap lies exactly half away, where the window has
      // fallen to zero.
      if (std::abs(x) >= half) continue;
      const double arg = std::numbers::pi * cutoff * x;
      // At x = 0 the quotient would be 0 / 0, so its limit 1 is used.
      const double sinc = x == 0 ? 1.0 : std::sin(arg) / arg;
      const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * x / half) +
                            0.08 * std::cos(2 * std::numbers::pi * x / half);
      // The weight counts taps beyond the sound's ends as well, though they add nothing to the
      // sum. The sound is thus treated as surrounded by silence, and dividing by the weight keeps
      // a constant level unchanged away from the ends.
      weight += sinc * window;
      if (k >= 0 && k < n) sum += sinc * window * samples[static_cast<std::size_t>(k)];
    }
    out[i] = weight != 0 ? sum / weight : 0;
  }
  return out;
}

struct ResampleCase {
  const char* name;
  int from_hz;
  int to_hz;
  std::size_t samples;
  bool tabled;  // the phases' weights fit the table
};

// Long enough that the resampler drops consumed input several times; down and up, a rate of
// 1 Hz (65,535 phases), and rates whose phases are too many for the table.
constexpr ResampleCase kResampleCases[] = {
    {"Down44100To15600", 44100, 15600, 300000, true},
    {"Up8000To15600", 8000, 15600, 300000, true},
    {"Up1To65535", 1, 65535, 40, true},
    {"DownWithoutTable", 300007, 65521, 200000, false},
    {"UpWithoutTable", 65521, 196557, 100000, false},
};

class PackResample : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(PackResample, TheStreamedResamplerGivesTheWholeSoundResult) {
  const ResampleCase& c = GetParam();
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<double> samples(c.samples);
  for (double& s : samples) s = noise(rng);
  // Only the constructor's choice is asked for, so the sink does nothing. The check makes sure
  // that the cases really cover both ways of getting the weights.
  EXPECT_EQ(StreamResampler(c.from_hz, c.to_hz, [](double) {}).tabled(), c.tabled);
  const std::vector<double> want = WholeSoundResample(samples, c.from_hz, c.to_hz);
  const std::vector<double> got = Resample(samples, c.from_hz, c.to_hz);
  ASSERT_EQ(got.size(), want.size());
  // The weights' sines come from rotations, not from sin() at every tap: equal to rounding.
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-9) << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, PackResample, ::testing::ValuesIn(kResampleCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
  // Gives a repeatable pattern from -10000 to 9999, inside the range of a short. Left and right
  // samples alternate in the vector, two to a frame.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = short((i * 7919) % 20000 - 10000);
  sf_writef_short(f, frames.data(), 100000);
  // Closing completes the file, so it must come before StreamSoundFile reads it.
  sf_close(f);
  std::vector<double> mono(100000);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    // Dividing by 32768 matches how libsndfile scales 16-bit samples to doubles, and the two
    // channels are then averaged.
    mono[i] = (frames[2 * i] / 32768.0 + frames[2 * i + 1] / 32768.0) / 2;
  }
  std::vector<double> got;
  std::string error;
  ASSERT_EQ(StreamSoundFile(
                dir.File("s.wav"), 15600, [&](double s) { got.push_back(s); }, error),
            SoundResult::kOk)
      << error;
  // The comparison is exact, with no tolerance: reading in blocks must hand the resampler the same
  // values as mono and may not change a single result.
  EXPECT_EQ(got, Resample(mono, 31200, 15600));
}

}  // namespace
}  // namespace tolp::tool
