// The image encoder: code streams decode back to exactly the source pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/image_cache.h"
#include "tools/tolp/graphics_encoder.h"

namespace tolp::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// An image with its place on the canvas.
struct TestImage {
  // Width, height and row count pixels, while column counts 8-pixel groups: column 3 puts the left
  // edge at pixel 24, as ExpectSamePixels checks with column * 8.
  int width = 0, height = 0, column = 0, row = 0;
  std::vector<std::uint8_t> pixels;
  // The view borrows the pixel buffer, so it may be used only while this image lives and its
  // vector is not resized.
  ImageToEncode View() const { return ImageToEncode{width, height, column, row, pixels.data()}; }
};

// Appends the low byte first, so 640 (0x280) becomes 0x80, 0x02. Bits above the sixteenth are
// lost, so callers must pass values up to 65535.
void AppendU16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

/// An "AK5" archive of image records, encoded one after the other with carried latches.
Bytes Archive(const std::vector<TestImage>& images, PlaneLatches& latches) {
  // The signature is padded with zeros to 40 bytes, and the first image record starts right behind
  // them.
  Bytes a = {'A', 'K', '5'};
  a.resize(40, 0);
  for (const TestImage& im : images) {
    Bytes code;
    std::string error;
    // The latches left by one image are the starting state of the next, so images must be encoded
    // in the order in which they will be decoded.
    EXPECT_TRUE(EncodeImage(im.View(), latches, code, &error)) << error;
    a.push_back(1);
    // The name field has a fixed width of 16 bytes. The array's initialiser fills what "test.mag"
    // leaves over with zeros, so copying all 16 bytes is well defined.
    const char name[16] = "test.mag";
    a.insert(a.end(), name, name + 16);
    AppendU16(a, unsigned(im.column));
    AppendU16(a, unsigned(im.row));
    // Right column and bottom row are inclusive. An image 16 pixels wide and 20 high at column 3,
    // row 440 gives 3 + 2 - 1 = 4 and 440 + 20 - 1 = 459.
    AppendU16(a, unsigned(im.column + im.width / 8 - 1));
    AppendU16(a, unsigned(im.row + im.height - 1));
    AppendU16(a, unsigned(code.size()));
    a.insert(a.end(), code.begin(), code.end());
  }
  return a;
}

/// Decodes archives with the engine's loader, one after the other in one graphics state (as one
/// file would).
std::unique_ptr<graphics::GraphicsState> Decode(const std::vector<Bytes>& archives) {
  auto g = std::make_unique<graphics::GraphicsState>();
  g->pages.work_plane[0] = graphics::NewPlane();
  for (const Bytes& a : archives) {
    // Each archive is decoded before the next is loaded, so the latches in the shared state pass
    // through the images in the same order as in the encoder.
    EXPECT_EQ(graphics::LoadGraphicsArchive(*g, a.data(), a.size()), 1);
    graphics::DecodeAllImages(g->images);
  }
  return g;
}

// A failed ASSERT leaves only this function, so the caller goes on to its next image. The size
// check must come before the loop, because it keeps the index inside the decoded buffer.
void ExpectSamePixels(const graphics::ImageEntry& e, const TestImage& im) {
  ASSERT_TRUE(e.pixels);
  ASSERT_EQ(e.left, im.column * 8);
  ASSERT_EQ(e.top, im.row);
  ASSERT_EQ(e.size, std::uint32_t(im.width * im.height));
  for (int i = 0; i < im.width * im.height; ++i) {
    // Stopping at the first difference gives one useful position instead of a message for each
    // wrong pixel after it.
    ASSERT_EQ(e.pixels[std::size_t(i)], im.pixels[std::size_t(i)])
        << "pixel (" << i % im.width << ", " << i / im.width << ")";
  }
}

/// A seeded image: runs of colours, some repeated columns, transparent groups.
TestImage RandomImage(std::mt19937& rng, bool with_transparency) {
  TestImage im;
  im.width = 8 * std::uniform_int_distribution<int>(1, 12)(rng);
  im.height = std::uniform_int_distribution<int>(1, 90)(rng);
  // Keeps the right edge on the 640-pixel canvas: an image 96 pixels wide takes 12 groups, so its
  // column is at most 68 and it ends at (68 + 12) * 8 = 640.
  im.column = std::uniform_int_distribution<int>(0, 80 - im.width / 8)(rng);
  // Transparent groups stay above row 409, below which only one-row gaps can be reproduced.
  const int lowest = with_transparency ? 409 : 480;
  // With transparency, row + height is at most 409, so the last row used is 408. Opaque images may
  // reach row 479.
  im.row = std::uniform_int_distribution<int>(0, lowest - im.height)(rng);
  im.pixels.resize(std::size_t(im.width * im.height));
  const int style = std::uniform_int_distribution<int>(0, 2)(rng);
  std::uniform_int_distribution<int> colour(0, 15);
  for (int y = 0; y < im.height; ++y) {
    for (int g = 0; g < im.width / 8; ++g) {
      // Drawn once for each group, not for each pixel, because the encoder accepts transparency
      // only in whole 8-pixel groups. About one group in five is clear.
      const bool clear = with_transparency && rng() % 5 == 0;
      for (int x = 0; x < 8; ++x) {
        std::uint8_t c;
        if (clear) {
          c = kEncoderTransparent;
        } else if (style == 0) {
          c = std::uint8_t(colour(rng));  // noise
        } else if (style == 1) {
          // Each band is 7 rows high and each group is one colour ahead of its left neighbour:
          // group 0 has colour 0 in rows 0 to 6 and 1 in rows 7 to 13, where group 1 has 1 and 2.
          c = std::uint8_t((y / 7 + g) & 15);  // bands
        } else {
          // 3 is 0011 and 12 is 1100 in binary, so neighbouring pixels differ in all four colour
          // bits.
          c = std::uint8_t(((x + y) & 1) ? 3 : 12);  // dither
        }
        im.pixels[std::size_t(y * im.width + g * 8 + x)] = c;
      }
    }
  }
  return im;
}

TEST(GraphicsEncoder, SeededRandomImagesRoundTripWithCarriedLatchesAcrossArchives) {
  // The fixed seed makes every run draw the same images with a given standard library, so a
  // failure can be repeated.
  std::mt19937 rng(20261223);
  for (int round = 0; round < 20; ++round) {
    std::vector<TestImage> first, second;
    for (int i = 0; i < 4; ++i) first.push_back(RandomImage(rng, i % 2 == 1));
    for (int i = 0; i < 3; ++i) second.push_back(RandomImage(rng, i % 2 == 0));
    // One set of latches serves both archives. It starts at zero in each round, as a fresh
    // graphics state is used for each round too.
    PlaneLatches latches{};
    const Bytes a = Archive(first, latches);
    const Bytes b = Archive(second, latches);
    auto g = Decode({a, b});
    ASSERT_EQ(g->images.image_count, 7u);
    for (std::size_t i = 0; i < first.size(); ++i) ExpectSamePixels(g->images.images[i], first[i]);
    for (std::size_t i = 0; i < second.size(); ++i) {
      ExpectSamePixels(g->images.images[first.size() + i], second[i]);
    }
    // Equal pixels alone would not show that both sides ended in the same state. A difference here
    // would spoil whatever image came next.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(g->decoder.plane_latch[std::size_t(i)], latches[std::size_t(i)]);
  }
}

TestImage Filled(int width, int height, int column, int row, std::uint8_t colour) {
  TestImage im{width, height, column, row, {}};
  im.pixels.assign(std::size_t(width * height), colour);
  return im;
}

// x_group counts from the image's own left edge, not from the canvas, and y from its top row.
void SetGroup(TestImage& im, int x_group, int y, std::uint8_t colour) {
  for (int x = 0; x < 8; ++x) im.pixels[std::size_t(y * im.width + x_group * 8 + x)] = colour;
}

// Images reaching below row 409, where skips cannot go: painted groups are reached by writing
// down the column, and one-row transparent gaps are stepped over.
TEST(GraphicsEncoder, ImagesBelowTheSkipReachRoundTrip) {
  std::vector<TestImage> images;
  images.push_back(Filled(640, 70, 0, 410, 5));  // starts below the reach
  TestImage gaps = Filled(64, 100, 70, 380, 9);  // one-row gaps down there
  // Image row 35 lies on canvas row 415. The steps of 3 rows move the gap from group to group (3,
  // 6, 1, ...), so a group meets its next gap only 24 rows later and no gap is taller than one
  // row.
  for (int y = 35; y < 100; y += 3) SetGroup(gaps, y % 8, y, kEncoderTransparent);
  SetGroup(gaps, 2, 0, kEncoderTransparent);
  images.push_back(gaps);
  TestImage top_gap = Filled(16, 20, 3, 440, 7);  // transparent first row
  SetGroup(top_gap, 0, 0, kEncoderTransparent);
  SetGroup(top_gap, 1, 0, kEncoderTransparent);
  images.push_back(top_gap);
  PlaneLatches latches{};
  auto g = Decode({Archive(images, latches)});
  ASSERT_EQ(g->images.image_count, images.size());
  for (std::size_t i = 0; i < images.size(); ++i) ExpectSamePixels(g->images.images[i], images[i]);
}

TEST(GraphicsEncoder, TallTransparentGapBelowTheSkipReachIsReported) {
  TestImage im = Filled(8, 40, 0, 420, 4);
  // Image rows 10 and 11 of a picture placed at row 420 are canvas rows 430 and 431, and it is the
  // canvas rows that the message must name.
  SetGroup(im, 0, 10, kEncoderTransparent);
  SetGroup(im, 0, 11, kEncoderTransparent);
  PlaneLatches latches{};
  Bytes code;
  std::string error;
  EXPECT_FALSE(EncodeImage(im.View(), latches, code, &error));
  EXPECT_NE(error.find("rows 430 to 431"), std::string::npos) << error;
}

// The text in what names the test and also selects the extra change made in the test body. reason
// need only be a part of the error message.
struct BadImageCase {
  const char* what;
  int width, height, column, row;
  const char* reason;
};

class GraphicsEncoderRejects : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(GraphicsEncoderRejects, WithAReason) {
  const BadImageCase& c = GetParam();
  TestImage im = Filled(c.width, c.height, c.column, c.row, 1);
  // Pixel 3 lies inside the first group, which then mixes seven painted pixels with a clear one.
  if (std::string(c.what) == "partly transparent") im.pixels[3] = kEncoderTransparent;
  PlaneLatches latches{};
  Bytes code;
  std::string error;
  EXPECT_FALSE(EncodeImage(im.View(), latches, code, &error));
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
}

// The edge cases miss by little: column 73 plus 8 groups ends at 81 of 80, and row 460 plus 30
// rows ends at 490 of 480.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicsEncoderRejects,
    ::testing::Values(BadImageCase{"width", 12, 4, 0, 0, "not a multiple of 8"},
                      BadImageCase{"right edge", 64, 4, 73, 0, "outside the 640 x 480"},
                      BadImageCase{"bottom edge", 8, 30, 0, 460, "outside the 640 x 480"},
                      BadImageCase{"partly transparent", 16, 2, 0, 0, "whole 8-pixel groups"}),
    [](const auto& info) {
      std::string n = info.param.what;
      // GoogleTest allows no spaces in parameter names, so "right edge" becomes "right_edge".
      for (char& ch : n) ch = ch == ' ' ? '_' : ch;
      return n;
    });

// Compactness where it matters: flat pictures and stripes cost far less than 4 bits a pixel,
// and the stream uses the forms meant for them.
TEST(GraphicsEncoder, FlatAndStripedPicturesAreCompact) {
  PlaneLatches latches{};
  Bytes code;
  std::string error;
  EncodeStats stats;
  TestImage flat = Filled(640, 400, 0, 0, 6);
  ASSERT_TRUE(EncodeImage(flat.View(), latches, code, &error, &stats)) << error;
  EXPECT_LT(code.size(), 1000u);  // 128,000 bytes at 4 bits per pixel
  EXPECT_GT(stats.double_steps, 0);

  // Even rows have colour 2 and odd rows colours 8 to 15 by group, so each row equals the one two
  // above it but never its neighbour. At 4 bits a pixel this would take 6,400 bytes.
  TestImage stripes = Filled(64, 200, 10, 10, 2);
  for (int y = 1; y < 200; y += 2) {
    for (int g = 0; g < 8; ++g) SetGroup(stripes, g, y, std::uint8_t(g + 8));
  }
  ASSERT_TRUE(EncodeImage(stripes.View(), latches, code, &error, &stats)) << error;
  EXPECT_GT(stats.interlace_toggles, 0);
  EXPECT_LT(code.size(), 150u);
}

}  // namespace
}  // namespace tolp::tool
