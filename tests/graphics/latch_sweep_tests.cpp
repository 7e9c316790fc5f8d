// Images whose codes run on past their own records into the ones after them: the load follows
// each code of the chunk at most once, and the pixels and latches are those of decoding every
// image in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/image_cache.h"
#include "engine/graphics/pages.h"
#include "tests/support/graphics_archive_builder.h"

namespace tolp::graphics {
namespace {

using testing::GraphicsArchiveBuilder;

struct StreamCase {
  const char* name;
  std::vector<std::uint8_t> pattern;  // repeated to fill the tail; never the end code
  bool random;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// `images` records of one code byte each, without an end code, then a last record whose codes
// are `tail` bytes of the stream: every image's decoding runs on to the end of the chunk.
std::vector<std::uint8_t> RunOnArchive(const StreamCase& c, int images, std::size_t tail) {
  std::vector<std::uint8_t> stream;
  std::mt19937 rng(7);
  while (stream.size() < tail) {
    if (c.random) {
      const auto b = static_cast<std::uint8_t>(rng());
      stream.push_back(b == 0x0F ? 0x1F : b);
    } else {
      stream.insert(stream.end(), c.pattern.begin(), c.pattern.end());
    }
  }
  stream.resize(tail);
  GraphicsArchiveBuilder archive;
  for (int i = 0; i < images; ++i) {
    archive.Image(static_cast<std::uint16_t>(i % 70), static_cast<std::uint16_t>(i % 400),
                  static_cast<std::uint16_t>(i % 70 + 9), static_cast<std::uint16_t>(i % 400 + 79),
                  std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x13 + 0x20 * (i % 7))});
  }
  archive.Image(0, 0, 79, 479, stream);
  return archive.Build();
}

class RunOnCodes : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RunOnCodes, GiveThePixelsAndLatchesOfDecodingEachImageInTurn) {
  const std::vector<std::uint8_t> bytes = RunOnArchive(GetParam(), 60, 60'000);
  auto lazy = std::make_unique<GraphicsState>();
  auto full = std::make_unique<GraphicsState>();
  ASSERT_TRUE(AllocatePlanes(lazy->pages));
  ASSERT_TRUE(AllocatePlanes(full->pages));
  const int a = LoadGraphicsArchive(*lazy, bytes.data(), bytes.size());
  const int b = LoadGraphicsArchiveWith(CanvasReset::kFull, *full, bytes.data(), bytes.size());
  ASSERT_EQ(a, b);
  DecodeAllImages(lazy->images);
  ASSERT_EQ(lazy->images.image_count, full->images.image_count);
  for (std::uint32_t n = 0; n < lazy->images.image_count; ++n) {
    const ImageEntry& x = lazy->images.images[n];
    const ImageEntry& y = full->images.images[n];
    ASSERT_EQ(x.size, y.size) << n;
    ASSERT_EQ(std::memcmp(x.pixels.get(), y.pixels.get(), x.size), 0) << "image " << n;
  }
  EXPECT_EQ(lazy->decoder.plane_latch, full->decoder.plane_latch);
  EXPECT_EQ(lazy->decoder.decode_pos, full->decoder.decode_pos);
  EXPECT_EQ(lazy->decoder.decode_interlace, full->decoder.decode_interlace);
  EXPECT_LE(lazy->decoder.codes_followed, bytes.size());
}

// With 4,096 images running on over 64 KB, decoding each in turn reads about 4,096 x 64 KB of
// codes (a 4 MB file of them took 30 s to load); following them together reads each code once.
TEST_P(RunOnCodes, FollowEachCodeOfTheChunkAtMostOnce) {
  const std::vector<std::uint8_t> bytes = RunOnArchive(GetParam(), kMaxImages - 1, 65'000);
  auto lazy = std::make_unique<GraphicsState>();
  ASSERT_TRUE(AllocatePlanes(lazy->pages));
  ASSERT_EQ(LoadGraphicsArchive(*lazy, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(lazy->images.image_count, static_cast<std::uint32_t>(kMaxImages));
  EXPECT_LE(lazy->decoder.codes_followed, bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RunOnCodes,
    ::testing::Values(StreamCase{"OneByteCodes", {0x3F}, false},
                      StreamCase{"SkipCodes", {0x00, 0x00}, false},
                      StreamCase{"FourLatchLoads", {0xF3, 0x11, 0x22, 0x33, 0x44}, false},
                      StreamCase{"LongRepeatedLoads", {0x77, 0x03, 0x10, 0x20, 0x30}, false},
                      StreamCase{"RandomCodes", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolp::graphics
