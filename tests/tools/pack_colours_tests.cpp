// `tolp pack` takes pictures by their colours: every kind of PNG matched to the palette entries
// of the same colours, palettes made from the pictures, the nearest-entry option, and the mark
// that has extract's pictures read by index.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/graphics/image_cache.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/work_area.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/pack.h"
#include "tools/tolp/pack_build.h"

namespace tolp::tool {
namespace {

using Json = nlohmann::json;
using testing::TempDir;

/// A PNG of any colour type and depth. `samples` holds one value per channel per pixel, at the
/// depth given (an index, a grey level, or red, green, blue and maybe alpha).
void WritePng(const std::string& path, int width, int height, int colour_type, int depth,
              const std::vector<unsigned>& samples, const std::vector<png_color>& plte = {},
              const std::vector<png_byte>& trns = {}) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!plte.empty()) png_set_PLTE(png, info, plte.data(), int(plte.size()));
  // One alpha byte per palette entry, from entry 0 on. Entries past the end of the list are opaque
  // by the PNG format, so {255, 0} clears entry 1 only.
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
  png_write_info(png, info);
  // Rows are built with one byte per pixel whatever the depth; this has libpng pack them into 1, 2
  // or 4 bits.
  if (depth < 8) png_set_packing(png);
  if (depth == 16) png_set_swap(png);  // the rows below hold 16-bit samples in machine order
  // The channel count follows from the number of samples, so `samples` must cover the picture
  // exactly: 96 values for 32 x 1 pixels means 3 channels.
  const std::size_t channels = samples.size() / std::size_t(width * height);
  for (int y = 0; y < height; ++y) {
    std::vector<png_byte> row;
    for (std::size_t i = 0; i < std::size_t(width) * channels; ++i) {
      const unsigned v = samples[std::size_t(y) * std::size_t(width) * channels + i];
      if (depth == 16) {
        // Low byte first, as a little-endian machine stores it: 0x1234 goes in as 34 12, and
        // png_set_swap turns it into the 12 34 that PNG wants.
        row.push_back(png_byte(v & 0xFF));
        row.push_back(png_byte(v >> 8));
      } else {
        row.push_back(png_byte(v));
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The palette of most cases: black, white, red, green, blue, yellow, then grey (level 8, 143).
const Json kPalette = Json::parse(
    "[[0,0,0],[15,15,15],[15,0,0],[0,15,0],[0,0,15],[15,15,0],[8,8,8],[8,8,8],[8,8,8],[8,8,8],"
    "[8,8,8],[8,8,8],[8,8,8],[8,8,8],[8,8,8],[8,8,8]]");

// What one run of Pack gave. After a failure `code` and `message` are set and `wa` is null, so
// Pixels and Colour may be called only once `code` is known to be 0.
struct Packed {
  int code = -1;
  std::string message;
  std::vector<std::string> warnings;
  std::unique_ptr<WorkArea> wa;

  /// Image n's pixels (0-15, 255 transparent).
  std::vector<std::uint8_t> Pixels(std::uint32_t n) const {
    graphics::ImageTable& table = wa->graphics.images;
    const graphics::ImageEntry& e = table.images[n];
    // The pixels belong to the work area, one byte each, so they are copied out into a vector that
    // can be compared with the expected one.
    const std::uint8_t* p = graphics::ImagePixels(table, n);
    return {p, p + e.size};
  }
  /// Palette n's entry j as its 8-bit colour.
  std::array<int, 3> Colour(int n, int j) const {
    const graphics::PaletteEntry& e = wa->graphics.palettes.palettes[n][j];
    return {e.red, e.green, e.blue};
  }
};

// Packs `dir` with `json` as its presentation.json, then loads the result with the engine's own
// loader. The tests thus compare what a player would see, not what the packer believes it wrote.
Packed Pack(const std::string& dir, const Json& json) {
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before BuildPresentation reads it.
  std::ofstream(dir + "/presentation.json") << json.dump(2);
  Packed result;
  std::vector<std::uint8_t> bytes;
  PackReport report;
  PackError error;
  if (!BuildPresentation(dir, bytes, report, error)) {
    result.code = error.exit_code;
    result.message = error.message;
    return result;
  }
  result.code = 0;
  result.warnings = report.warnings;
  result.wa = CreateWorkArea();
  // The loader takes ownership of its buffer through the unique_ptr, so the vector's bytes are
  // copied into one of their own.
  auto data = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(data.get(), bytes.data(), bytes.size());
  // EXPECT rather than ASSERT: the fatal form returns nothing and so does not compile in a
  // function with a result.
  EXPECT_TRUE(PreparePresentationFromMemory(*result.wa, std::move(data), bytes.size()));
  return result;
}

// The expected pixels that match Groups: each value eight times, so Repeat({4, 2}) is eight 4s and
// then eight 2s.
std::vector<std::uint8_t> Repeat(std::initializer_list<std::uint8_t> groups) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t g : groups) out.insert(out.end(), 8, g);
  return out;
}

struct KindCase {
  const char* name;
  int colour_type;
  int depth;
  // Given per channel, so the vector has 32 values for an indexed or grey picture, 96 for RGB and
  // 128 for RGBA.
  std::vector<unsigned> samples;  // 32 x 1 pixels: four groups of 8 of one value each
  std::vector<png_color> plte;
  std::vector<png_byte> trns;
  std::vector<std::uint8_t> expected;  // the palette entries, 255 transparent
};

// Each inner vector is one pixel, written eight times in a row. Groups({{255, 0, 0}, {0, 0, 0}})
// is 16 pixels, or 48 values.
std::vector<unsigned> Groups(std::initializer_list<std::vector<unsigned>> values) {
  std::vector<unsigned> out;
  for (const auto& v : values) {
    for (int i = 0; i < 8; ++i) out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

class PackColourKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(PackColourKinds, EveryPixelTakesTheEntryOfItsColour) {
  const KindCase& c = GetParam();
  TempDir dir;
  WritePng(dir.File("pic.png"), 32, 1, c.colour_type, c.depth, c.samples, c.plte, c.trns);
  const Packed p =
      Pack(dir.path(), {{"graphics", {{{"palette", kPalette}}, {{"image", "pic.png"}}}}});
  ASSERT_EQ(p.code, 0) << p.message;
  EXPECT_EQ(p.Pixels(0), c.expected);
  // All these colours have an exact entry or are transparent, so nothing is approximated and there
  // is nothing to warn about.
  EXPECT_TRUE(p.warnings.empty());
}

// The 8-bit forms of entries in kPalette. A level of 0 stays 0 and any other becomes level * 16 +
// 15, so 15 gives 255 and 8 gives 143. Grey fills entries 6 to 15, and the cases expect the first
// of them, 6.
const png_color kRed{255, 0, 0}, kWhite{255, 255, 255}, kBlack{0, 0, 0}, kBlue{0, 0, 255},
    kYellow{255, 255, 0}, kGrey{143, 143, 143};

// In IndexedOwnOrder, index 0 is blue in the picture's palette and blue is entry 4 of kPalette, so
// the first eight pixels become 4; red, black and yellow become 2, 0 and 5. Smaller grey depths
// are scaled to the full range first: 15 at 4 bits is 255, entry 1. In Rgba, (9, 9, 9, 0) has no
// entry but is fully transparent, so it gives 255 instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackColourKinds,
    ::testing::Values(
        // An indexed picture with a palette of its own order: its indices are not the entries.
        KindCase{"IndexedOwnOrder",
                 PNG_COLOR_TYPE_PALETTE,
                 8,
                 Groups({{0}, {1}, {2}, {3}}),
                 {kBlue, kRed, kBlack, kYellow},
                 {},
                 Repeat({4, 2, 0, 5})},
        KindCase{"IndexedWithTransparency",
                 PNG_COLOR_TYPE_PALETTE,
                 8,
                 Groups({{0}, {1}, {2}, {0}}),
                 {kWhite, kGrey, kRed},
                 {255, 0},
                 Repeat({1, 255, 2, 1})},
        KindCase{"Indexed4Bit",
                 PNG_COLOR_TYPE_PALETTE,
                 4,
                 Groups({{3}, {2}, {1}, {0}}),
                 {kYellow, kBlue, kWhite, kRed},
                 {},
                 Repeat({2, 1, 4, 5})},
        KindCase{"Indexed2Bit",
                 PNG_COLOR_TYPE_PALETTE,
                 2,
                 Groups({{1}, {0}, {1}, {2}}),
                 {kGrey, kRed, kWhite},
                 {},
                 Repeat({2, 6, 2, 1})},
        KindCase{"Indexed1Bit",
                 PNG_COLOR_TYPE_PALETTE,
                 1,
                 Groups({{1}, {0}, {0}, {1}}),
                 {kBlue, kYellow},
                 {},
                 Repeat({5, 4, 4, 5})},
        KindCase{"Rgb",
                 PNG_COLOR_TYPE_RGB,
                 8,
                 Groups({{255, 0, 0}, {0, 0, 0}, {143, 143, 143}, {255, 255, 0}}),
                 {},
                 {},
                 Repeat({2, 0, 6, 5})},
        KindCase{"Rgb16Bit",
                 PNG_COLOR_TYPE_RGB,
                 16,
                 Groups({{0, 0, 65535}, {65535, 65535, 65535}, {0, 65535, 0}, {0, 0, 0}}),
                 {},
                 {},
                 Repeat({4, 1, 3, 0})},
        KindCase{"Rgba",
                 PNG_COLOR_TYPE_RGB_ALPHA,
                 8,
                 Groups({{255, 0, 0, 255}, {0, 0, 0, 0}, {255, 255, 255, 255}, {9, 9, 9, 0}}),
                 {},
                 {},
                 Repeat({2, 255, 1, 255})},
        KindCase{"Grey8Bit",
                 PNG_COLOR_TYPE_GRAY,
                 8,
                 Groups({{0}, {143}, {255}, {143}}),
                 {},
                 {},
                 Repeat({0, 6, 1, 6})},
        KindCase{"Grey4Bit",
                 PNG_COLOR_TYPE_GRAY,
                 4,
                 Groups({{15}, {0}, {0}, {15}}),
                 {},
                 {},
                 Repeat({1, 0, 0, 1})},
        KindCase{"Grey2Bit",
                 PNG_COLOR_TYPE_GRAY,
                 2,
                 Groups({{3}, {3}, {0}, {3}}),
                 {},
                 {},
                 Repeat({1, 1, 0, 1})},
        KindCase{"Grey1Bit",
                 PNG_COLOR_TYPE_GRAY,
                 1,
                 Groups({{0}, {1}, {0}, {1}}),
                 {},
                 {},
                 Repeat({0, 1, 0, 1})},
        KindCase{"GreyWithAlpha",
                 PNG_COLOR_TYPE_GRAY_ALPHA,
                 8,
                 Groups({{255, 255}, {0, 0}, {143, 255}, {0, 255}}),
                 {},
                 {},
                 Repeat({1, 255, 6, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

// The picture from the issue: a red ball drawn in a paint program, saved with the program's own
// palette order, comes out red, not in whatever colour its index has in the presentation.
TEST(PackColours, ARedBallStaysRed) {
  TempDir dir;
  // Every pixel has index 0, which is red in the picture but black in kPalette. Taken by index the
  // ball would be black; taken by colour it is entry 2.
  WritePng(dir.File("ball.png"), 16, 2, PNG_COLOR_TYPE_PALETTE, 8, std::vector<unsigned>(32, 0),
           {kRed});
  const Packed p =
      Pack(dir.path(), {{"graphics", {{{"palette", kPalette}}, {{"image", "ball.png"}}}}});
  ASSERT_EQ(p.code, 0) << p.message;
  EXPECT_EQ(p.Pixels(0), std::vector<std::uint8_t>(32, 2));
  EXPECT_EQ(p.Colour(0, 2), (std::array<int, 3>{255, 0, 0}));
}

TEST(PackColours, AColourWithoutAnEntryIsAnErrorNamingThePixelAndTheColour) {
  TempDir dir;
  std::vector<unsigned> px = Groups({{255, 0, 0}, {0, 0, 0}, {255, 0, 0}, {0, 0, 0}});
  // Pixel 17 lies in the third group, pixels 16 to 23, so it is one odd pixel among red ones. With
  // three samples per pixel its values start at 51.
  px[3 * 17] = 200, px[3 * 17 + 1] = 10, px[3 * 17 + 2] = 10;  // pixel (17, 0)
  WritePng(dir.File("pic.png"), 32, 1, PNG_COLOR_TYPE_RGB, 8, px);
  const Packed p =
      Pack(dir.path(), {{"graphics", {{{"palette", kPalette}}, {{"image", "pic.png"}}}}});
  EXPECT_EQ(p.code, 2);
  EXPECT_NE(
      p.message.find("pic.png: pixel (17, 0): colour (200, 10, 10) has no entry in palette 0"),
      std::string::npos)
      << p.message;
  // The message also has to tell the user which option would accept the picture.
  EXPECT_NE(p.message.find("\"nearest\": true"), std::string::npos) << p.message;

  // With "nearest": the nearest entry, and one warning with the farthest distance.
  const Packed near =
      Pack(dir.path(),
           {{"graphics", {{{"palette", kPalette}}, {{"image", "pic.png"}, {"nearest", true}}}}});
  ASSERT_EQ(near.code, 0) << near.message;
  EXPECT_EQ(near.Pixels(0)[17], 2);
  // Only the one pixel without an exact entry is reported. Its distance comes from 3025 + 100 +
  // 100 = 3225, whose root is 56.79, shown as 56.8.
  ASSERT_EQ(near.warnings.size(), 1u);
  // (200, 10, 10) against (255, 0, 0): the square root of 55^2 + 10^2 + 10^2.
  EXPECT_NE(near.warnings[0].find("pixel (17, 0): colour (200, 10, 10) taken as entry 2 "
                                  "(255, 0, 0) of palette 0, 56.8 away"),
            std::string::npos)
      << near.warnings[0];
}

TEST(PackColours, APictureFindsThePaletteItIsDrawnIn) {
  TempDir dir;
  // Palette 1 has blue at entry 0 and white at entry 3; palette 0 has no (0, 255, 255).
  WritePng(dir.File("pic.png"), 16, 1, PNG_COLOR_TYPE_RGB, 8, Groups({{0, 0, 255}, {0, 255, 255}}));
  // Blue is in both palettes, as entry 4 of the first and entry 0 of this one, but (0, 255, 255)
  // is only here, at entry 2. A palette has to hold all of a picture's colours to be picked, so
  // the result is 0 and 2.
  const Json second = Json::parse("[[0,0,15],[15,0,0],[0,15,15],[15,15,15]]");
  const Packed p = Pack(
      dir.path(),
      {{"graphics", {{{"palette", kPalette}}, {{"palette", second}}, {{"image", "pic.png"}}}}});
  ASSERT_EQ(p.code, 0) << p.message;
  EXPECT_EQ(p.Pixels(0), Repeat({0, 2}));
  // A palette named by number is taken even where an earlier one would do.
  WritePng(dir.File("blue.png"), 8, 1, PNG_COLOR_TYPE_RGB, 8, Groups({{0, 0, 255}}));
  // The same picture twice: with palette 1 named, blue is entry 0; with none named, the first
  // palette that has blue is palette 0, where it is entry 4.
  const Packed named = Pack(dir.path(), {{"graphics",
                                          {{{"palette", kPalette}},
                                           {{"palette", second}},
                                           {{"image", "blue.png"}, {"palette", 1}},
                                           {{"image", "blue.png"}}}}});
  ASSERT_EQ(named.code, 0) << named.message;
  EXPECT_EQ(named.Pixels(0), Repeat({0}));
  EXPECT_EQ(named.Pixels(1), Repeat({4}));
  const Packed missing =
      Pack(dir.path(),
           {{"graphics", {{{"palette", kPalette}}, {{"image", "blue.png"}, {"palette", 3}}}}});
  EXPECT_EQ(missing.code, 2);
  // The index in "graphics[1]" is the place in the JSON list, where the palette record is 0 and
  // the picture 1. The palette number is counted separately, among palettes only.
  EXPECT_NE(missing.message.find("graphics[1].palette: palette 3 is not in the file (it has 1)"),
            std::string::npos)
      << missing.message;
}

TEST(PackColours, AFileWithoutPalettesTakesThemFromItsPictures) {
  TempDir dir;
  WritePng(dir.File("a.png"), 16, 1, PNG_COLOR_TYPE_RGB, 8, Groups({{255, 0, 0}, {0, 0, 0}}));
  // Black is already in a.png, so both pictures share one entry for it. The blue group has alpha 0
  // and must come back as 255, not as a colour.
  WritePng(dir.File("b.png"), 16, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8,
           Groups({{0, 0, 0, 255}, {0, 0, 255, 0}}));
  WritePng(dir.File("c.png"), 8, 1, PNG_COLOR_TYPE_RGB, 8, Groups({{0, 255, 0}}));
  // The new_archive record separates c.png from the first two pictures, so its green goes into a
  // second palette and is entry 0 there.
  const Packed p = Pack(dir.path(), {{"graphics",
                                      {{{"image", "a.png"}},
                                       {{"image", "b.png"}},
                                       {{"new_archive", true}},
                                       {{"image", "c.png"}}}}});
  ASSERT_EQ(p.code, 0) << p.message;
  // One palette per archive, in the order the colours first appear.
  ASSERT_EQ(p.wa->graphics.palettes.palette_count, 2u);
  EXPECT_EQ(p.Colour(0, 0), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(p.Colour(0, 1), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(p.Colour(1, 0), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(p.Pixels(0), Repeat({0, 1}));
  EXPECT_EQ(p.Pixels(1), Repeat({1, 255}));
  EXPECT_EQ(p.Pixels(2), Repeat({0}));
  EXPECT_TRUE(p.warnings.empty());

  // Seventeen colours cannot make one palette: the error lists them.
  std::vector<unsigned> many;
  // Reds from 0 to 240 in steps of 15 make 17 different colours, one more than the 16 entries of a
  // palette. Each fills eight pixels, hence the width of 136.
  for (unsigned i = 0; i < 17; ++i) {
    for (int x = 0; x < 8; ++x) many.insert(many.end(), {i * 15, 0, 0});
  }
  WritePng(dir.File("many.png"), 17 * 8, 1, PNG_COLOR_TYPE_RGB, 8, many);
  const Packed too_many = Pack(dir.path(), {{"graphics", {{{"image", "many.png"}}}}});
  EXPECT_EQ(too_many.code, 2);
  EXPECT_NE(too_many.message.find("presentation.json: graphics: archive 0 has no palette record, "
                                  "and its pictures use 17 colours"),
            std::string::npos)
      << too_many.message;
  EXPECT_NE(too_many.message.find("(0, 0, 0), (15, 0, 0),"), std::string::npos);
  // The seventeenth colour must be in the list too, so the message may not stop at the sixteen
  // that would fit.
  EXPECT_NE(too_many.message.find("(240, 0, 0)"), std::string::npos);
}

TEST(PackColours, ByIndexTakesTheIndicesAsTheyAre) {
  TempDir dir;
  // By colour these pixels would become 4 and 2, since blue and red are those entries of kPalette.
  // Getting 0 and 1 back shows that the colours were not looked at.
  WritePng(dir.File("pic.png"), 16, 1, PNG_COLOR_TYPE_PALETTE, 8, Groups({{0}, {1}}),
           {kBlue, kRed});
  const Packed p =
      Pack(dir.path(),
           {{"graphics", {{{"palette", kPalette}}, {{"image", "pic.png"}, {"by_index", true}}}}});
  ASSERT_EQ(p.code, 0) << p.message;
  EXPECT_EQ(p.Pixels(0), Repeat({0, 1}));
  WritePng(dir.File("rgb.png"), 8, 1, PNG_COLOR_TYPE_RGB, 8, Groups({{0, 0, 255}}));
  const Packed rgb =
      Pack(dir.path(),
           {{"graphics", {{{"palette", kPalette}}, {{"image", "rgb.png"}, {"by_index", true}}}}});
  // An RGB picture has no indices to take. Its blue does have an entry in the palette, yet the
  // packer must report an error rather than fall back to matching by colour.
  EXPECT_EQ(rgb.code, 2);
  EXPECT_NE(
      rgb.message.find("rgb.png: is not an indexed-colour PNG, so it cannot be read by index"),
      std::string::npos)
      << rgb.message;
}

// Extract marks its pictures to be read by index where their colours cannot name their indices
// (a colour twice in the palette), and the file packs back to the same pixels either way.
TEST(PackColours, ExtractMarksPicturesWhoseColoursRepeat) {
  // The second round is the one that needs the mark; the first shows that it is left out when each
  // colour occurs once.
  for (const bool repeated : {false, true}) {
    TempDir dir;
    Json levels = Json::array();
    for (int j = 0; j < 16; ++j) {
      // Without repeats every entry differs, since its red level is j itself. With repeats entries
      // 9 to 15 are all black, a colour that none of entries 0 to 8 has.
      levels.push_back(repeated && j > 8 ? Json{0, 0, 0} : Json{j, 15 - j, j / 2});
    }
    std::vector<unsigned> px;
    // Index 0 for the first eight pixels, 1 for the next eight, up to 15, so every entry is used,
    // the repeated ones included.
    for (unsigned i = 0; i < 16 * 8; ++i) px.push_back(i / 8);
    std::vector<png_color> plte;
    for (int j = 0; j < 16; ++j) {
      // Expands a 4-bit level to 8 bits in the same way as the palettes are loaded, 8 to 143 and
      // 15 to 255, so the picture's colours match the palette entries exactly.
      const auto level = [](int l) { return png_byte(l == 0 ? 0 : l * 16 + 15); };
      plte.push_back({level(levels[j][0]), level(levels[j][1]), level(levels[j][2])});
    }
    WritePng(dir.File("pic.png"), 128, 1, PNG_COLOR_TYPE_PALETTE, 8, px, plte);
    std::ofstream(dir.File("presentation.json"))
        << Json{{"graphics", {{{"palette", levels}}, {{"image", "pic.png"}}}}}.dump();
    const std::string file = dir.File("x.tlp"), parts = dir.File("parts");
    ASSERT_EQ(testing::RunTolp({"pack", dir.path(), "-o", file}).code, 0);
    ASSERT_EQ(testing::RunTolp({"extract", file, parts}).code, 0);
    std::ifstream in(parts + "/presentation.json");
    const Json extracted = Json::parse(in);
    // Record 0 is the palette and record 1 the picture. The default of false lets a missing mark
    // count as not marked.
    EXPECT_EQ(extracted["graphics"][1].value("by_index", false), repeated) << extracted.dump();
    // Packs the extracted folder again. Pack writes the same JSON over its presentation.json, so
    // the picture and its mark are used just as extract left them.
    const Packed back = Pack(parts, extracted);
    ASSERT_EQ(back.code, 0) << back.message;
    std::vector<std::uint8_t> want;
    for (unsigned v : px) want.push_back(std::uint8_t(v));
    // The original indices must survive both trips. In the repeated round that means pixels with
    // index 10 keep 10, although entry 9 has the same black.
    EXPECT_EQ(back.Pixels(0), want) << "repeated " << repeated;
  }
}

}  // namespace
}  // namespace tolp::tool
