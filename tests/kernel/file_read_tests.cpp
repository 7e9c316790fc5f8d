// Whole-file reads and maps: what is read, what is mapped, and what is refused before either.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "engine/kernel/file_read.h"
#include "tests/support/presentation_builder.h"

namespace tolp::kernel {
namespace {

using testing::Bytes;
using testing::TempDir;

struct MapCase {
  const char* name;
  std::size_t bytes;        // the file's size
  std::uint64_t limit;      // the largest size accepted
  std::uint64_t map_from;   // files this large are mapped
  FileReadFailure failure;  // kNone: taken
  bool mapped;              // taken by a map rather than a read
};

class MapWholeFile : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapWholeFile, TakesTheFileOrRefusesItUnread) {
  const MapCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("file");
  Bytes bytes(c.bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  ASSERT_TRUE(testing::WriteFile(path, bytes));
  FileBytes data;
  std::size_t size = 99;
  FileReadError error;
  const bool ok = MapWholeRegularFile(path, c.limit, c.map_from, data, size, &error);
  EXPECT_EQ(error.failure, c.failure);
  if (c.failure != FileReadFailure::kNone) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(data, nullptr);
    return;
  }
  ASSERT_TRUE(ok);
  ASSERT_EQ(size, c.bytes);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data.get_deleter().mapped_bytes, c.mapped ? c.bytes : 0u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.get()));
  data[0] = 0xAB;  // a private map: written in memory, never in the file
  EXPECT_EQ(testing::FileBytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapWholeFile,
    ::testing::Values(MapCase{"small_read", 1000, 1 << 20, 4096, FileReadFailure::kNone, false},
                      MapCase{"large_mapped", 300000, 1 << 20, 4096, FileReadFailure::kNone, true},
                      MapCase{"at_the_size_mapped", 4096, 4096, 4096, FileReadFailure::kNone, true},
                      MapCase{"empty_read", 0, 1 << 20, 0, FileReadFailure::kNone, false},
                      MapCase{"too_large", 5000, 4096, 0, FileReadFailure::kTooLarge, false}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST(MapWholeFile, AFifoIsRefusedWithoutBlocking) {
  TempDir dir;
  const std::string path = dir.File("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  FileBytes data;
  std::size_t size = 0;
  FileReadError error;
  EXPECT_FALSE(MapWholeRegularFile(path, 1 << 20, 0, data, size, &error));
  EXPECT_EQ(error.failure, FileReadFailure::kNotRegular);
}

TEST(FileBytes, APlainBufferBecomesFileBytes) {
  FileBytes data = std::make_unique<std::uint8_t[]>(16);
  EXPECT_EQ(data.get_deleter().mapped_bytes, 0u);
  data.reset();  // freed with delete[] (the sanitizer build checks the match)
  EXPECT_EQ(data, nullptr);
}

}  // namespace
}  // namespace tolp::kernel
