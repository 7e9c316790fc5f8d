// `tolp pack` on source directories: the file it writes, and its errors for bad sources.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/image_cache.h"
#include "engine/graphics/palette.h"
#include "engine/sound/adpcm.h"
#include "engine/sound/sound_archive.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/pack.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/wav_writer.h"

namespace tolp::tool {
namespace {

using Json = nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// The ASSERT returns from this helper alone, so after a failed write the test is marked failed but
// its caller still runs on.
void WriteWav(const std::string& path, int rate, const std::vector<short>& samples) {
  std::string error;
  ASSERT_TRUE(WriteWav16(path, samples.data(), samples.size(), rate, &error)) << error;
}

// Binary mode keeps line ends exactly as given. The stream is a temporary, closed at the end of
// the statement, so the file is complete before the next line reads or packs it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// A source directory with a small picture, a script and a sound, which each case spoils.
class PackSources : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::uint8_t> px(16 * 4);
    // Each row runs through indices 0 to 15, so the picture uses the full 16 colours allowed, and
    // its width of 16 is a multiple of 8.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i % 16);
    tolp::testing::WriteIndexedPng(dir.File("pic.png"), 16, 4, px, 16);
    WriteText(dir.File("script.txt"), "; a comment\npa 0\n\\\n");
    WriteWav(dir.File("beep.wav"), 15600, std::vector<short>(100, 1000));
    // The cases edit these entries by position: graphics[0] is the palette, graphics[1] the image
    // and sounds[0] the beep. A new entry in front of them would make the cases spoil the wrong
    // one.
    json = Json{{"time_scale", 60},
                {"script", "script.txt"},
                {"graphics", Json::array({Json{{"palette", "pic.png"}},
                                          Json{{"image", "pic.png"}, {"x", 2}, {"y", 3}}})},
                {"sounds", Json::array({Json{{"file", "beep.wav"}}})}};
  }

  /// Packs the directory; returns the exit code and keeps the message.
  int Pack() {
    // The JSON on disk is rewritten from `json` at each call, so edits in memory count without
    // further steps. Tests that call RunPack or BuildPresentation themselves must write this file
    // first.
    WriteText(dir.File("presentation.json"), json.dump(2));
    std::vector<std::uint8_t> out;
    PackReport report;
    PackError error;
    if (BuildPresentation(dir.path(), out, report, error)) return 0;
    message = error.message;
    return error.exit_code;
  }

  TempDir dir;
  // Holds the description in memory only; changing it has no effect on a pack until it is dumped
  // to presentation.json.
  Json json;
  // Set only when Pack() fails; after a success it keeps its former value, which is empty in a
  // fresh fixture.
  std::string message;
};

TEST_F(PackSources, GoodSourcesPack) { EXPECT_EQ(Pack(), 0) << message; }

TEST_F(PackSources, WritesTheFileAtomicallyAndLeavesNoTemporaryFile) {
  WriteText(dir.File("presentation.json"), json.dump());
  const std::string out_dir = dir.File("out");
  fs::create_directory(out_dir);
  const std::string out = out_dir + "/demo.tlp";
  // An old file at the target makes the pack replace something rather than just create it.
  WriteText(out, "old");
  ASSERT_EQ(RunPack(dir.path(), out), 0);
  std::ifstream in(out, std::ios::binary);
  std::string head(14, '\0');
  in.read(head.data(), 14);
  EXPECT_EQ(head.substr(0, 3), "TLP");
  // The archive name starts at byte 10, after the 16-bit header length at bytes 8 and 9 that
  // DecodeChunks reads; hence 14 bytes are read.
  EXPECT_EQ(head.substr(10, 4), "TOLP");
  // One entry means demo.tlp alone; a temporary file left beside it would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), fs::directory_iterator{}), 1);
  // A failing pack leaves the file it would have replaced as it was.
  const auto size = fs::file_size(out);
  // x counts columns of 8 pixels: 79 * 8 = 632, and the 16 pixel wide picture would end at 648,
  // beyond the 640 pixel canvas. The sources are then at fault, which gives exit code 2.
  json["graphics"][1]["x"] = 79;
  WriteText(dir.File("presentation.json"), json.dump());
  EXPECT_EQ(RunPack(dir.path(), out), 2);
  EXPECT_EQ(fs::file_size(out), size);
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), fs::directory_iterator{}), 1);
}

TEST_F(PackSources, UnwritableOutputIsAnIoError) {
  WriteText(dir.File("presentation.json"), json.dump());
  // The parent directories do not exist, so good sources still fail at the writing stage, with 3
  // and not the 2 of bad sources.
  EXPECT_EQ(RunPack(dir.path(), dir.File("no/such/dir/x.tlp")), 3);
}

struct BadSource {
  const char* name;
  // Runs after SetUp and before Pack(), so it may change files in the directory or entries in the
  // JSON. A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*spoil)(TempDir&, Json&);
  int exit_code;
  // For a fault in an entry rather than in a file, this is the JSON path in the message, such as
  // graphics[4097].
  const char* file;    // the message names this file
  const char* reason;  // and says this
};

// GoogleTest builds a new fixture for each parameter, so what one case spoils does not reach the
// next.
class PackRejects : public PackSources, public ::testing::WithParamInterface<BadSource> {};

TEST_P(PackRejects, NamingTheFileAndTheReason) {
  const BadSource& c = GetParam();
  c.spoil(dir, json);
  EXPECT_EQ(Pack(), c.exit_code) << message;
  EXPECT_NE(message.find(c.file), std::string::npos) << message;
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
}

const BadSource kBadSources[] = {
    {"SeventeenColours",
     [](TempDir& d, Json& j) {
       std::vector<std::uint8_t> px(16 * 2, 3);
       // Pixel 20 (second row, fifth column) gets index 16, one past the range 0 to 15. With
       // by_index the pixel indices themselves count, so this single pixel makes the picture
       // invalid.
       px[20] = 16;
       tolp::testing::WriteIndexedPng(d.File("pic.png"), 16, 2, px, 17);
       j["graphics"][0]["palette"] = Json::array();
       j["graphics"][1]["by_index"] = true;
     },
     2, "pic.png", "more than 16 colours"},
    {"SeventeenColourPalette",
     [](TempDir& d, Json& j) {
       // The pixels use index 0 alone, so the error must come from the 17 palette entries and not
       // from the colours in use. A separate file leaves pic.png good and lets the message name
       // pal.png.
       tolp::testing::WriteIndexedPng(d.File("pal.png"), 8, 1, std::vector<std::uint8_t>(8, 0), 17);
       j["graphics"][0]["palette"] = "pal.png";
     },
     2, "pal.png", "at most 16"},
    {"WidthNotMultipleOf8",
     [](TempDir& d, Json&) {
       tolp::testing::WriteIndexedPng(d.File("pic.png"), 12, 2, std::vector<std::uint8_t>(24, 1),
                                      16);
     },
     2, "pic.png", "not a multiple of 8"},
    {"OutsideCanvas", [](TempDir&, Json& j) { j["graphics"][1]["x"] = 79; }, 2, "pic.png",
     "outside the 640 x 480 canvas"},
    {"TooManyImages",
     [](TempDir&, Json& j) {
       // With the original this makes 4097 images. Entry 0 is the palette, so the images sit at 1
       // to 4097 and the first one over the limit is graphics[4097].
       for (int i = 0; i < 4096; ++i) j["graphics"].push_back(j["graphics"][1]);
     },
     2, "graphics[4097]", "more than 4096 images"},
    {"TooManyPalettes",
     [](TempDir&, Json& j) {
       // The palettes are entry 0 and entries 2 to 257, as the image keeps place 1; the 257th
       // palette is therefore graphics[257].
       for (int i = 0; i < 256; ++i) j["graphics"].push_back(Json{{"palette", Json::array()}});
     },
     2, "graphics[257]", "more than 256 palettes"},
    {"TooManySounds",
     [](TempDir&, Json& j) {
       // Sounds have no other entries between them, so the 257th is simply sounds[256].
       for (int i = 0; i < 256; ++i) j["sounds"].push_back(j["sounds"][0]);
     },
     2, "sounds[256]", "more than 256 sounds"},
    {"TextTooLong",
     [](TempDir& d, Json&) { WriteText(d.File("script.txt"), std::string(65600, ' ')); }, 2,
     "script.txt", "more than the 65535"},
    {"BlockLineWithFullStop",
     [](TempDir&, Json& j) {
       j["blocks"] = Json::array({"title", "first\n.second"});
     },
     2, "presentation.json", "line 2 of header block 2 begins with \".\""},
    {"CodeStreamTooLong",
     [](TempDir& d, Json& j) {
       // At the fixture's x of 2 a 640 pixel wide picture would reach 656 and be refused for
       // leaving the canvas, before or instead of the error wanted here.
       j["graphics"][1]["x"] = 0;
       j["graphics"][1]["y"] = 0;
       std::mt19937 rng(7);
       std::vector<std::uint8_t> px(640 * 400);
       // Noise leaves next to nothing for the encoder to shorten: 256,000 pixels of 4 bits are
       // 128,000 bytes, about twice the limit. The fixed seed gives the same picture on each run.
       for (auto& p : px) p = std::uint8_t(rng() % 16);
       tolp::testing::WriteIndexedPng(d.File("pic.png"), 640, 400, px, 16);
     },
     2, "pic.png", "more than the 65535 an image record can hold"},
    {"NoShiftJisForm",
     [](TempDir& d, Json&) {
       WriteText(d.File("script.txt"), "pa 0\n; 日本語\n; \xF0\x9F\x98\x80\n");
     },
     2, "script.txt", "line 3: the character"},
    {"MissingPicture", [](TempDir& d, Json&) { fs::remove(d.File("pic.png")); }, 3, "pic.png",
     "cannot be opened"},
    {"MissingSound", [](TempDir& d, Json&) { fs::remove(d.File("beep.wav")); }, 3, "beep.wav",
     "cannot be opened"},
    {"NotASound", [](TempDir& d, Json&) { WriteText(d.File("beep.wav"), "nonsense"); }, 2,
     "beep.wav", "not a sound file"},
    {"NotAPng", [](TempDir& d, Json&) { WriteText(d.File("pic.png"), "nonsense"); }, 2, "pic.png",
     "not a PNG"},
    {"BadJson", [](TempDir&, Json& j) { j["graphics"][1]["colour"] = 1; }, 2, "graphics[1]",
     "unknown key \"colour\""},
    {"BadName", [](TempDir&, Json& j) { j["graphics"][1]["name"] = "pic.png"; }, 2,
     "graphics[1].name", "must end in \".mag\""},
};

// The name of each case becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PackRejects, ::testing::ValuesIn(kBadSources),
                         [](const auto& info) { return std::string(info.param.name); });

/// The archives of a packed file, decoded by the engine's loaders in file order.
struct Decoded {
  std::unique_ptr<graphics::GraphicsState> graphics = std::make_unique<graphics::GraphicsState>();
  std::unique_ptr<sound::SoundTable> sounds = std::make_unique<sound::SoundTable>();
  int chunks = 0;
};

// Walks the file as the packer lays it out: header, then chunks of a 4-byte length and that many
// bytes. Archives of one kind load into the same state, so image and palette numbers run on from
// one archive to the next.
Decoded DecodeChunks(const std::vector<std::uint8_t>& file) {
  Decoded d;
  d.graphics->pages.work_plane[0] = graphics::NewPlane();
  EXPECT_GE(file.size(), 14u);
  // The header length is little-endian and counts from byte 10: bytes 0x20 0x01 give 288, so the
  // first chunk is at 298.
  std::size_t p = 10 + std::size_t(file[8] | file[9] << 8);
  while (p + 4 < file.size()) {
    // The casts come before the shifts so that a top byte of 128 or more does not shift into the
    // sign bit of an int. The length leaves out its own four bytes but includes the tag byte
    // tested below.
    const std::size_t length = std::size_t(file[p]) | std::size_t(file[p + 1]) << 8 |
                               std::size_t(file[p + 2]) << 16 | std::size_t(file[p + 3]) << 24;
    p += 4;
    EXPECT_LE(p + length, file.size());
    if (file[p] == 'A') {
      EXPECT_EQ(graphics::LoadGraphicsArchive(*d.graphics, file.data() + p, length), 1);
      graphics::DecodeAllImages(d.graphics->images);
    } else {
      EXPECT_EQ(file[p], 'P');
      EXPECT_EQ(sound::LoadSoundArchive(*d.sounds, file.data() + p, length), 1);
    }
    ++d.chunks;
    p += length;
  }
  // The last chunk must end exactly at the end of the file; stray bytes after it or a wrong length
  // show up here.
  EXPECT_EQ(p, file.size());
  return d;
}

/// An image source: its PNG indices and what the engine must give back for it.
struct SourceImage {
  // Width, height and row are in pixels, but column is in groups of 8, so the decoded left edge is
  // column * 8.
  int width, height, column, row;
  std::vector<std::uint8_t> expected;  // 0-15, 255 for transparent
};

// Seeded random pictures, palettes and sounds: pack, decode with the engine's loaders, and
// compare with the sources. Pixels and palettes come back exactly, raw sounds exactly at their
// rate, ADPCM sounds close to the source in the decoder's range.
TEST_F(PackSources, SeededRandomSourcesRoundTrip) {
  // All the random data comes from this one generator in sequence, so an added or removed draw
  // changes everything after it.
  std::mt19937 rng(4242);
  json["graphics"] = Json::array();
  std::vector<SourceImage> images;
  std::vector<std::array<std::array<int, 3>, 16>> palettes;
  for (int i = 0; i < 14; ++i) {
    // Splits the pictures into two archives, 0 to 6 and 7 to 13. Palettes come at 0, 4, 8 and 12,
    // two in each archive.
    if (i == 7) json["graphics"].push_back(Json{{"new_archive", true}});
    if (i % 4 == 0) {  // a palette from levels
      std::array<std::array<int, 3>, 16> levels{};
      Json list = Json::array();
      for (auto& c : levels) {
        for (int& v : c) v = int(rng() % 16);
        list.push_back({c[0], c[1], c[2]});
      }
      palettes.push_back(levels);
      json["graphics"].push_back(Json{{"palette", list}});
    }
    SourceImage im;
    im.width = 8 * int(1 + rng() % 20);
    im.height = int(1 + rng() % 120);
    // Keeps the right edge on the canvas: a width of 160 allows columns 0 to 60, and 60 * 8 + 160
    // = 640. The row below likewise keeps the bottom edge at 408 or less.
    im.column = int(rng() % std::uint32_t(81 - im.width / 8));
    im.row = int(rng() % std::uint32_t(409 - im.height));
    // Pictures take turns: opaque, transparent through the PNG's alpha table, and transparent
    // through an index named in the JSON.
    const bool trns = i % 3 == 1, named = i % 3 == 2;
    std::vector<std::uint8_t> png(std::size_t(im.width * im.height));
    im.expected.resize(png.size());
    for (int y = 0; y < im.height; ++y) {
      for (int g = 0; g < im.width / 8; ++g) {
        // Transparency is chosen for a whole group of 8 pixels at a time, never for single pixels.
        const bool clear = (trns || named) && rng() % 4 == 0;
        const bool flat = rng() % 2 == 0;
        // Drawn from 0 to 14, which leaves index 15 free to be the transparent entry of the alpha
        // pictures.
        const std::uint8_t base = std::uint8_t(rng() % 15);
        for (int x = 0; x < 8; ++x) {
          const std::size_t at = std::size_t(y * im.width + g * 8 + x);
          std::uint8_t c = flat ? base : std::uint8_t(rng() % 15);
          if (clear) {
            png[at] = trns ? 15 : 3;
            im.expected[at] = 255;
          } else {
            // Index 3 is the named transparent one, so an opaque pixel that drew it moves to 4;
            // otherwise it would come back as 255.
            if (named && c == 3) c = 4;
            png[at] = c;
            im.expected[at] = c;
          }
        }
      }
    }
    const std::string name = "img" + std::to_string(i) + ".png";
    std::vector<std::uint8_t> alphas;
    if (trns) alphas.assign(16, 255), alphas[15] = 0;
    tolp::testing::WriteIndexedPng(dir.File(name), im.width, im.height, png, 16, alphas);
    // The pictures' own colours are arbitrary: their indices are what counts here.
    Json record{{"image", name}, {"x", im.column}, {"y", im.row}, {"by_index", true}};
    if (named) record["transparent"] = 3;
    json["graphics"].push_back(record);
    images.push_back(std::move(im));
  }
  // Sounds: raw from an 8-bit file at the stored rate, ADPCM tones, a raw one resampled.
  std::vector<std::int8_t> raw(3001);
  for (auto& s : raw) s = std::int8_t(rng() % 256);
  ASSERT_TRUE(WriteWav8(dir.File("raw8.wav"), reinterpret_cast<const std::uint8_t*>(raw.data()),
                        raw.size(), 15600, nullptr));
  // The phase is worked out for 15600 samples a second whatever rate the file is later given.
  // fast.wav is written at 31200, and only its length is checked.
  auto tone = [](int count, double hz, double amplitude) {
    std::vector<short> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      out[std::size_t(i)] =
          short(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / 15600)));
    }
    return out;
  };
  // One even and one odd length, since ADPCM sounds come back with an even number of samples.
  const std::vector<short> tone_a = tone(7800, 440, 0.8), tone_b = tone(5001, 1200, 0.5);
  WriteWav(dir.File("a.wav"), 15600, tone_a);
  WriteWav(dir.File("b.wav"), 15600, tone_b);
  WriteWav(dir.File("fast.wav"), 31200, tone(6000, 300, 0.5));
  // The order here fixes the sound numbers used below: 0 and 2 are ADPCM, 1 is raw and 3 is
  // resampled.
  json["sounds"] = Json::array(
      {Json{{"file", "a.wav"}, {"format", "adpcm"}}, Json{{"file", "raw8.wav"}},
       Json{{"file", "b.wav"}, {"format", "adpcm"}}, Json{{"file", "fast.wav"}, {"rate", 15600}}});
  WriteText(dir.File("presentation.json"), json.dump(2));
  std::vector<std::uint8_t> file;
  PackReport report;
  PackError error;
  ASSERT_TRUE(BuildPresentation(dir.path(), file, report, error)) << error.message;

  const Decoded d = DecodeChunks(file);
  EXPECT_EQ(d.chunks, 3);  // two graphics archives and the sound archive
  ASSERT_EQ(d.graphics->images.image_count, images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const graphics::ImageEntry& e = d.graphics->images.images[i];
    const SourceImage& im = images[i];
    ASSERT_EQ(e.left, im.column * 8) << "image " << i;
    ASSERT_EQ(e.top, im.row) << "image " << i;
    ASSERT_EQ(e.size, im.expected.size()) << "image " << i;
    ASSERT_TRUE(std::equal(im.expected.begin(), im.expected.end(), e.pixels.get()))
        << "image " << i;
  }
  ASSERT_EQ(d.graphics->palettes.palette_count, palettes.size());
  for (std::size_t n = 0; n < palettes.size(); ++n) {
    for (std::size_t j = 0; j < 16; ++j) {
      const graphics::PaletteEntry& e = d.graphics->palettes.palettes[n][j];
      EXPECT_EQ(e.red, graphics::LevelToComponent(palettes[n][j][0]));
      EXPECT_EQ(e.green, graphics::LevelToComponent(palettes[n][j][1]));
      EXPECT_EQ(e.blue, graphics::LevelToComponent(palettes[n][j][2]));
    }
  }
  // This is the highest sound number, not a count: four sounds give 3.
  ASSERT_EQ(d.sounds->last_sound, 3);
  const sound::SoundEntry& raw_sound = d.sounds->sounds[1];
  // The odd length of 3001 stays as it is; only ADPCM lengths are rounded up.
  ASSERT_EQ(raw_sound.length, raw.size());
  EXPECT_EQ(0, std::memcmp(sound::SoundSamples(raw_sound), raw.data(), raw.size()));
  for (auto [n, source] : {std::pair{0, &tone_a}, std::pair{2, &tone_b}}) {
    const sound::SoundEntry& s = d.sounds->sounds[std::size_t(n)];
    // Rounds up to even: 5001 samples give 5002, while 7800 stays. The comparison below runs over
    // the source's length, so the extra sample is not measured.
    ASSERT_EQ(s.length, (source->size() + 1) / 2 * 2);
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < source->size(); ++i) {
      // Scales the source to the decoder's range, where full scale is 64: a peak of 26214 becomes
      // about 51.
      const double want = (*source)[i] / 32768.0 * 64;
      const double got = std::int8_t(s.data[i]);
      signal += want * want;
      noise += (got - want) * (got - want);
    }
    const double snr = 10 * std::log10(signal / noise);
    std::printf("ADPCM sound %d: SNR %.1f dB against the source x 64\n", n, snr);
    // 25 dB means the energy of the error is less than about 1/316 of the signal's.
    EXPECT_GT(snr, 25.0);
  }
  EXPECT_EQ(d.sounds->sounds[3].length, 3000u);  // 6000 samples at 31200 Hz, stored at 15600
}

// Through the command line: `tolp pack`, then `tolp extract` gives back the source pixels, the
// palette levels and the raw sound.
TEST_F(PackSources, PackThenExtractGivesBackTheSources) {
  std::vector<png_color> colours;
  for (int i = 0; i < 16; ++i) {
    // Red alone differs for each index, so the 16 colours are distinct and each pixel can be
    // matched to one palette entry by colour. They are built from levels, so extract can return
    // those levels exactly.
    colours.push_back(png_color{png_byte(graphics::LevelToComponent(i)),
                                png_byte(graphics::LevelToComponent(15 - i)),
                                png_byte(graphics::LevelToComponent(i / 2))});
  }
  std::vector<std::uint8_t> px(40 * 8);
  // Gives (6 * row + group) % 16, the same for the 8 pixels of a group, so index 15 fills whole
  // groups wherever it occurs: row 2, group 3 is 12 + 3 = 15.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i / 8 + i / 40) % 16);
  for (int x = 8; x < 16; ++x) px[std::size_t(3 * 40 + x)] = 15;  // one transparent group
  // The fixture's JSON names pic.png both as palette and as image, so this one file replaces both.
  tolp::testing::WriteIndexedPng(dir.File("pic.png"), 40, 8, px, 16, {}, colours);
  json["graphics"][1]["transparent"] = 15;
  std::vector<short> beep(200);
  // The low byte is zero, so cutting the samples to 8 bits loses nothing. For i = 1 the sample is
  // (37 - 128) * 256 = -23296; the check below takes -91 + 128 = 37.
  for (std::size_t i = 0; i < beep.size(); ++i) beep[i] = short((int(i * 37 % 256) - 128) * 256);
  WriteWav(dir.File("beep.wav"), 15600, beep);
  WriteText(dir.File("presentation.json"), json.dump());

  const std::string file = dir.File("x.tlp"), out = dir.File("extracted");
  const testing::ToolResult packed = testing::RunTolp({"pack", dir.path(), "-o", file});
  ASSERT_EQ(packed.code, 0) << packed.err;
  const testing::ToolResult extracted = testing::RunTolp({"extract", file, out});
  ASSERT_EQ(extracted.code, 0) << extracted.err;

  const testing::PngPicture image = testing::ReadPng(out + "/images/0000.png");
  ASSERT_TRUE(image.ok);
  ASSERT_EQ(image.width, 40);
  ASSERT_EQ(image.height, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 40; ++x) {
      const std::uint8_t want = px[std::size_t(y * 40 + x)];
      // Each source pixel of index 15 must read back as 255, which stands for transparent here;
      // the others keep their index.
      EXPECT_EQ(image.At(x, y), want == 15 ? 255 : want) << x << ", " << y;
    }
  }
  std::ifstream palettes_file(out + "/palettes.json");
  const Json palettes = Json::parse(palettes_file);
  ASSERT_EQ(palettes.size(), 1u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(palettes[0]["colours"][i]["levels"], Json::array({i, 15 - i, i / 2})) << i;
  }
  const std::vector<std::uint8_t> wav = testing::WavDataBytes(out + "/sounds/0000.wav");
  ASSERT_EQ(wav.size(), beep.size());
  for (std::size_t i = 0; i < beep.size(); ++i) {
    EXPECT_EQ(wav[i], std::uint8_t((beep[i] >> 8) + 128)) << i;  // 8-bit WAV: unsigned
  }
}

// The header reads back as written, the script starts where it should, and a last line without
// a line end cannot run on into the chunks; without a script the presentation halts at once.
TEST_F(PackSources, HeaderAndScriptLoadAsWritten) {
  WriteText(dir.File("script.txt"), "=@1,7 \\ ; the end, no line end");
  // 2.5 has an exact binary form, so the header value can be compared for equality as a float.
  json["first_number"] = 2.5;
  json["mark_number"] = 12;
  // A list of lines with an empty one, an empty block and a Japanese character. They are not read
  // back here, but the script start must be right with them in the header.
  json["blocks"] = Json::array({Json::array({"one", "", "two"}), "", "三"});
  WriteText(dir.File("presentation.json"), json.dump());
  std::vector<std::uint8_t> file;
  PackReport report;
  PackError error;
  ASSERT_TRUE(BuildPresentation(dir.path(), file, report, error)) << error.message;
  testing::ScriptRunner run;
  ASSERT_TRUE(run.Load(file)) << run.wa().file.diagnostic.reason;
  EXPECT_EQ(run.wa().file.header_number, 2.5f);
  EXPECT_EQ(run.wa().file.time_scale, 60.0f);
  EXPECT_EQ(run.wa().file.header_mark_number, 12);
  // 32 characters are the 30 of the script plus the line end \r\n that the packer adds.
  const std::string script(
      reinterpret_cast<const char*>(run.wa().file.script_text.get()) + run.wa().file.script_start,
      32);
  EXPECT_EQ(script, "=@1,7 \\ ; the end, no line end\r\n");
  run.Run(1000);
  EXPECT_TRUE(run.halted());
  EXPECT_EQ(run.var(1), 7);

  // Only the key goes; script.txt stays in the directory, so the packer must not pick it up by its
  // name.
  json.erase("script");
  WriteText(dir.File("presentation.json"), json.dump());
  ASSERT_TRUE(BuildPresentation(dir.path(), file, report, error)) << error.message;
  // A new runner, so that variables and the halt of the first script cannot affect this result.
  testing::ScriptRunner empty;
  ASSERT_TRUE(empty.Load(file));
  EXPECT_EQ(empty.Run(1000), 1u);
  EXPECT_TRUE(empty.halted());
}

// The pairs 15 and 16, and 39 and 40, lie on the two sides of a change of level; 0 and 255 are the
// ends of the range.
TEST(PackLevels, EightBitComponentsTakeTheNearestLevel) {
  EXPECT_EQ(NearestLevel(0), 0);
  EXPECT_EQ(NearestLevel(15), 0);
  EXPECT_EQ(NearestLevel(16), 1);
  EXPECT_EQ(NearestLevel(31), 1);
  EXPECT_EQ(NearestLevel(39), 1);
  EXPECT_EQ(NearestLevel(40), 2);
  EXPECT_EQ(NearestLevel(255), 15);
}

}  // namespace
}  // namespace tolp::tool
