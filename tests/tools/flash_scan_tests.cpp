// The flash scan's end: a run that comes back to an earlier state with its picture standing is
// followed no further, and nothing else ends it early (flashes after a long poll, flashes that
// repeat for ever).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "engine/runtime/loader.h"
#include "engine/runtime/work_area.h"
#include "tests/support/presentation_builder.h"
#include "tools/tolp/flash_check.h"

namespace tolp::tool {
namespace {

using tolp::testing::Bytes;
using tolp::testing::PresentationBuilder;

constexpr std::int64_t kSecond = 1000000;

// White and black in turn for `half` hundredths each, `times` times (five flashes a second at
// 10): the script text of the flashes.
std::string Flashes(int half, int times) {
  const std::string h = std::to_string(half);
  return "[" + std::to_string(times) + "\nbox 0,0,639,399,0,0,0,1\nt" + h +
         "c\nbox 0,0,639,399,0,0,0,0\nt" + h + "c\n]\n";
}

std::unique_ptr<WorkArea> Prepared(const std::string& script) {
  const Bytes file = PresentationBuilder().TimeScale("100").Script(script).Build();
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  auto wa = CreateWorkArea();
  EXPECT_EQ(PreparePresentationFromMemory(*wa, std::move(data), file.size()), 1) << script;
  return wa;
}

struct ScanCase {
  const char* name;
  std::string script;
  std::int64_t first_flash_from_us;  // -1: no flashing stretch
  std::int64_t last_flash_after_us;  // the last stretch ends after this
  bool stops_early;                  // the scan ends well before 600 s on a repeat
};

class FlashScanEnd : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FlashScanEnd, EndsOnlyWhereNothingShownCanChange) {
  const ScanCase& c = GetParam();
  const FlashScan scan = ScanForFlashes(Prepared(c.script));
  EXPECT_FALSE(scan.cut_short);
  if (c.first_flash_from_us < 0) {
    EXPECT_TRUE(scan.stretches.empty());
  } else {
    ASSERT_FALSE(scan.stretches.empty());
    EXPECT_NEAR(static_cast<double>(scan.stretches.front().from_us),
                static_cast<double>(c.first_flash_from_us), 20000.0);
    EXPECT_GT(scan.stretches.back().to_us, c.last_flash_after_us);
  }
  if (c.stops_early) {
    EXPECT_GE(scan.repeats_from_us, 0);
    EXPECT_LT(scan.until_us, 60 * kSecond);
  } else {
    EXPECT_EQ(scan.repeats_from_us, -1);
  }
}

const std::string kWhite = "pa _1,15,15,15\ntc\n";
// Polls the Space key for ever, 100 times a second; jumps to #1 when it is down.
const std::string kKeyPoll = "[\n{=kS,1\nj1\n}\nt1c\n]\n#1 \\\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, FlashScanEnd,
    ::testing::Values(
        // Flashes, then a key wait with nothing playing: the flashes are all found, the wait
        // is followed only until it repeats.
        ScanCase{"flashes then a key wait", kWhite + "t50c\n" + Flashes(10, 10) + kKeyPoll, 500000,
                 2 * kSecond, true},
        ScanCase{"a key wait at once", kWhite + kKeyPoll, -1, 0, true},
        // A poll that counts its passes changes its state every pass: it never repeats, and
        // the flashes it gives way to after 30 s are found.
        ScanCase{"a key wait that times out into flashes",
                 kWhite + "=@1,0\n[\n{=kS,1\nj1\n}\n+@1,1\n{=@1,3000\nj2\n}\nt1c\n]\n#2 " +
                     Flashes(10, 10) + "#1 \\\n",
                 30 * kSecond, 31 * kSecond, false},
        // Flashes and a key test in one loop repeat with their picture changing: followed to
        // the 600 s.
        ScanCase{"flashes for ever around a key test",
                 kWhite + "[\n{=kS,1\nj1\n}\nbox 0,0,639,399,0,0,0,1\nt10c\n"
                          "box 0,0,639,399,0,0,0,0\nt10c\n]\n#1 \\\n",
                 0, 590 * kSecond, false}),
    [](const ::testing::TestParamInfo<ScanCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

// Pictures of many colours in which only some squares flash, and those partly: the stretches
// are pinned to the frame, so that a change in which blocks and squares are looked at again, or
// in how their luminance is counted, that moves a transition shows here.
struct PinnedCase {
  const char* name;
  std::string script;
  std::vector<FlashStretch> stretches;
};

std::string Palette(const char* levels) {
  std::string text;
  int c = 0;
  for (const char* p = levels; *p; p += 3, ++c) {
    text += "pa _" + std::to_string(c) + "," + std::to_string(p[0] - 'a') + "," +
            std::to_string(p[1] - 'a') + "," + std::to_string(p[2] - 'a') + "\n";
  }
  return text;
}

class FlashStretches : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(FlashStretches, AreFoundToTheFrame) {
  const PinnedCase& c = GetParam();
  const FlashScan scan = ScanForFlashes(Prepared(c.script));
  ASSERT_EQ(scan.stretches.size(), c.stretches.size());
  for (std::size_t i = 0; i < c.stretches.size(); ++i) {
    EXPECT_EQ(scan.stretches[i].from_us, c.stretches[i].from_us) << i;
    EXPECT_EQ(scan.stretches[i].to_us, c.stretches[i].to_us) << i;
    EXPECT_EQ(scan.stretches[i].most_per_second, c.stretches[i].most_per_second) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FlashStretches,
    ::testing::Values(
        PinnedCase{"boxes over boxes",
                   Palette("liodoehcifkedajlhlffcobmfejmafgnobemdmfkeihkbbem") +
                       "[20\nbox 421,319,597,391,1,1,1,1\nt8c\nbox 117,269,455,379,1,0,1,0\n"
                       "box 443,374,539,393,1,1,0,0\nbox 457,124,585,327,0,1,0,0\n"
                       "box 405,120,630,155,1,1,0,0\nt8c\n]\n\\\n",
                   {{83333, 3050000, 6}}},
        PinnedCase{"thin boxes and a quick pace",
                   Palette("nkfcacelgeehogchalanedihpbddmeccbjoomklghlbgagln") +
                       "[20\nbox 226,241,336,389,1,1,1,1\nbox 464,107,528,162,1,0,1,0\n"
                       "box 590,196,592,251,0,1,0,0\nbox 10,68,46,164,0,1,1,0\nt3c\n"
                       "box 344,93,563,260,0,1,1,0\nt2c\n]\n\\\n",
                   {{33333, 966666, 19}}},
        PinnedCase{"two boxes overlapping",
                   Palette("bdaigdedhdmknelglkpfobodfdkbieekfppoggeemmjnjnmi") +
                       "[7\nbox 421,8,629,225,1,0,0,1\nt3c\nbox 251,78,563,265,1,0,0,0\nt6c\n]\n"
                       "\\\n",
                   {{66666, 550000, 6}}}),
    [](const ::testing::TestParamInfo<PinnedCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace tolp::tool
