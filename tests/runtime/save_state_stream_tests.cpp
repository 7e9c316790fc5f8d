// The zlib stream of saved states across builds: the states this build writes (with zlib) are
// read to the same fields by the core's own inflater (as the web build reads them), and states
// whose stream the core's own deflater wrote (as the web build writes them) restore here to the
// same run.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/deflate.h"
#include "engine/runtime/playback.h"
#include "tests/support/playback_fixtures.h"

namespace tolp {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kHeaderBytes = 52;  // the fields' length at byte 44, then the stream

std::size_t FieldLength(const Bytes& state) {
  std::uint64_t length = 0;
  std::memcpy(&length, state.data() + 44, 8);
  return static_cast<std::size_t>(length);
}

TEST(SaveStateStream, StatesCrossBetweenZlibAndTheCoresOwnStreams) {
  for (const testing::NamedPresentation& p : testing::Presentations()) {
    auto run = testing::SteppedPlayback(p);
    for (int k = 1; k <= 4; ++k) {
      run->AdvanceTo(k * 1'100'000);
      const Bytes state = run->SaveState();
      ASSERT_GT(state.size(), kHeaderBytes) << p.name;
      const std::span<const std::uint8_t> stream(state.data() + kHeaderBytes,
                                                 state.size() - kHeaderBytes);
      Bytes fields(FieldLength(state));
      uLongf length = static_cast<uLongf>(fields.size());
      ASSERT_EQ(
          uncompress(fields.data(), &length, stream.data(), static_cast<uLong>(stream.size())),
          Z_OK);
      Bytes ours;
      std::string error;
      ASSERT_TRUE(kernel::ZlibInflate(stream, fields.size(), ours, &error))
          << p.name << ": " << error;
      ASSERT_EQ(ours, fields) << p.name << " at " << k;

      Bytes rewritten(state.begin(), state.begin() + kHeaderBytes);
      kernel::ZlibCompress(fields, rewritten);
      // Within half as much again as zlib's fast level, which this build writes.
      EXPECT_LE(rewritten.size(), state.size() * 3 / 2) << p.name << " at " << k;
      auto fresh = testing::SteppedPlayback(p);
      ASSERT_TRUE(fresh->RestoreState(rewritten, &error)) << p.name << ": " << error;
      EXPECT_EQ(fresh->SaveState(), state) << p.name << " at " << k;
    }
  }
}

TEST(SaveStateStream, ADamagedStreamIsRefusedWithItsReason) {
  const testing::NamedPresentation p = testing::Presentations().front();
  auto run = testing::SteppedPlayback(p);
  run->AdvanceTo(1'500'000);
  const Bytes state = run->SaveState();
  struct Case {
    const char* name;
    Bytes state;
  };
  Bytes checksum = state;
  checksum.back() ^= 0x40;
  Bytes cut(state.begin(), state.end() - 5);
  Bytes longer = state;
  longer.push_back(0);
  Bytes claims_more = state;  // 48 MiB of fields said, from a stream of a few kilobytes
  const std::uint64_t length = std::uint64_t{48} << 20;
  std::memcpy(claims_more.data() + 44, &length, 8);
  for (const Case& c : {Case{"Checksum", checksum}, Case{"Cut", cut}, Case{"Longer", longer},
                        Case{"ClaimsMoreThanTheStreamCanGive", claims_more}}) {
    std::string error;
    EXPECT_FALSE(run->RestoreState(c.state, &error)) << c.name;
    EXPECT_EQ(error.rfind("the saved state is damaged: ", 0), 0u) << c.name << ": " << error;
    EXPECT_GT(error.size(), std::strlen("the saved state is damaged: ")) << c.name;
  }
  EXPECT_EQ(run->SaveState(), state);
}

}  // namespace
}  // namespace tolp
