// Saved states: a run saved at any moment and restored into a fresh playback goes on exactly as
// the run that was never interrupted; states of another file, another format version or damaged
// bytes are refused and change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/playback.h"
#include "engine/runtime/save_state.h"
#include "tests/support/playback_fixtures.h"

namespace tolp {
namespace {

using testing::Bytes;
using testing::NamedPresentation;
using testing::Recording;

constexpr std::int64_t kStepUs = 37'000;  // moments that fall anywhere in the waits
constexpr int kMoments = 170;             // about six seconds
constexpr int kSaves = 20;
// The last of the 20 saves falls at moment 155, so the 12 moments after it end at 167, still
// inside the 170 recorded.
constexpr int kAfter = 12;  // moments compared after each restore

std::int64_t Moment(int i) { return static_cast<std::int64_t>(i) * kStepUs; }

// Entry k of `got` is held against entry first + k of `want`, so `want` must reach at least first
// + got.frames.size() moments. An ASSERT needs a void function and leaves only that function, so
// the caller has to ask for a fatal failure itself.
void ExpectSameMoments(const Recording& got, const Recording& want, int first,
                       const std::string& what) {
  for (std::size_t k = 0; k < got.frames.size(); ++k) {
    const std::size_t m = static_cast<std::size_t>(first) + k;
    ASSERT_EQ(got.frames[k], want.frames[m]) << what << ": frame at moment " << m;
    ASSERT_EQ(got.sound[k], want.sound[m]) << what << ": sound at moment " << m;
  }
}

// Runs `p` to each moment, saving the state at 20 of them.
Recording RunAndSave(const NamedPresentation& p, std::vector<std::vector<std::uint8_t>>& states,
                     std::vector<int>& at) {
  auto playback = testing::SteppedPlayback(p);
  graphics::ShownFrame frame;
  Recording out;
  for (int i = 0; i < kMoments; ++i) {
    playback->AdvanceTo(Moment(i));
    testing::TakeMoment(*playback, frame, out);
    // 170 / 20 is 8, so the saves fall at moments 3, 11, 19 and on to 155; 163 would match as a
    // 21st, and the size test keeps it out. The save comes after the moment's frame and sound are
    // taken, so a restored run is compared from the next moment.
    if (i % (kMoments / kSaves) == 3 && static_cast<int>(states.size()) < kSaves) {
      states.push_back(playback->SaveState());
      at.push_back(i);
    }
  }
  return out;
}

// A fresh playback of the same file, the state restored into it, then the next moments.
Recording ContinueFrom(const NamedPresentation& p, const std::vector<std::uint8_t>& state, int from,
                       int count) {
  Playback fresh(Playback::Settings{});
  // LoadBytes takes ownership of its buffer, while `p.file` is loaded again for each state, so it
  // is given a copy.
  auto data = std::make_unique<std::uint8_t[]>(p.file.size());
  std::memcpy(data.get(), p.file.data(), p.file.size());
  EXPECT_EQ(fresh.LoadBytes(std::move(data), p.file.size()), 1);
  std::string error;
  EXPECT_TRUE(fresh.RestoreState(state, &error)) << error;
  graphics::ShownFrame frame;
  Recording out;
  // Entry 0 of the result is moment from + 1; the second bound keeps the result within the moments
  // the whole run recorded.
  for (int i = from + 1; i <= from + count && i < kMoments; ++i) {
    fresh.AdvanceTo(Moment(i));
    testing::TakeMoment(fresh, frame, out);
  }
  return out;
}

TEST(SaveState, RestoredIntoAFreshPlaybackTheRunGoesOnByteForByte) {
  for (const NamedPresentation& p : testing::Presentations()) {
    SCOPED_TRACE(p.name);
    std::vector<std::vector<std::uint8_t>> states;
    std::vector<int> at;
    const Recording whole = RunAndSave(p, states, at);
    ASSERT_EQ(states.size(), static_cast<std::size_t>(kSaves));
    for (std::size_t s = 0; s < states.size(); ++s) {
      ASSERT_FALSE(states[s].empty());
      const Recording after = ContinueFrom(p, states[s], at[s], kAfter);
      ExpectSameMoments(after, whole, at[s] + 1, p.name + " restored at " + std::to_string(at[s]));
      // A failed ASSERT in the helper does not end this test; without this check the remaining
      // states would be tried and reported too.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// The two playbacks share nothing but the file and the time, 1,234,567 us, which lies between
// moments 33 and 34. Equal bytes mean the state holds nothing that belongs to one playback object
// alone.
TEST(SaveState, ASaveOfTheSameMomentGivesTheSameBytes) {
  const NamedPresentation p{"SoundAndTimers", testing::SoundAndTimersPresentation(), {}};
  auto a = testing::SteppedPlayback(p);
  auto b = testing::SteppedPlayback(p);
  a->AdvanceTo(1'234'567);
  b->AdvanceTo(1'234'567);
  EXPECT_EQ(a->SaveState(), b->SaveState());
}

// The same playback taken back to an earlier moment (a seek) goes on from there as before.
TEST(SaveState, RestoringAnEarlierStateRewindsTheSamePlayback) {
  const NamedPresentation p{"Graphics", testing::GraphicsPresentation(), {}};
  auto playback = testing::SteppedPlayback(p);
  graphics::ShownFrame frame;
  Recording first;
  playback->AdvanceTo(Moment(20));
  static_cast<void>(playback->TakeAudio());  // the sound up to the save is not the state's
  const std::vector<std::uint8_t> state = playback->SaveState();
  for (int i = 21; i < 60; ++i) {
    playback->AdvanceTo(Moment(i));
    testing::TakeMoment(*playback, frame, first);
  }
  std::string error;
  ASSERT_TRUE(playback->RestoreState(state, &error)) << error;
  graphics::ShownFrame fresh_frame;
  Recording again;
  // Before the restore the run stood at moment 59 (2,183,000 us), and this pass asks for moment 21
  // (777,000 us) again, so the restore has to take the run's time back along with its picture and
  // sound.
  for (int i = 21; i < 60; ++i) {
    playback->AdvanceTo(Moment(i));
    testing::TakeMoment(*playback, fresh_frame, again);
  }
  EXPECT_EQ(again.frames, first.frames);
  EXPECT_EQ(again.sound, first.sound);
}

// `spoil` changes a valid state in place. It is a plain function pointer, so the lambdas in the
// table cannot capture.
struct RefusedCase {
  const char* name;
  void (*spoil)(std::vector<std::uint8_t>& state);
  const char* reason;  // part of the error text
};

// The offsets follow the header's layout. The version starts at byte 8, low byte first: setting
// byte 9 to 1 adds 256 to the current 1 and gives 257. Bytes 44 to 51 hold the fields' length, so
// byte 44 changes it by one and byte 51 makes it enormous. A cut to 30 bytes ends inside the
// 52-byte header, while a cut of 9 bytes shortens the stream after it.
const RefusedCase kRefused[] = {
    {"Empty", [](std::vector<std::uint8_t>& s) { s.clear(); }, "not a saved state"},
    {"NotAState", [](std::vector<std::uint8_t>& s) { s[0] = 'X'; }, "not a saved state"},
    {"OlderVersion", [](std::vector<std::uint8_t>& s) { s[8] = 0; }, "format version 0"},
    {"NewerVersion", [](std::vector<std::uint8_t>& s) { s[9] = 1; }, "format version 257"},
    {"AnotherFile", [](std::vector<std::uint8_t>& s) { s[20] ^= 0x40; }, "another presentation"},
    {"CutShort", [](std::vector<std::uint8_t>& s) { s.resize(s.size() - 9); }, "damaged"},
    {"CutInTheHeader", [](std::vector<std::uint8_t>& s) { s.resize(30); }, "not a saved state"},
    {"ByteChanged", [](std::vector<std::uint8_t>& s) { s[s.size() / 2] ^= 0x11; }, "damaged"},
    {"LengthChanged", [](std::vector<std::uint8_t>& s) { s[44] ^= 1; }, "damaged"},
    {"HugeLength", [](std::vector<std::uint8_t>& s) { s[51] = 0x7F; }, "damaged"},
    {"BytesAfterTheEnd", [](std::vector<std::uint8_t>& s) { s.push_back(0); }, "damaged"},
};

class RefusedStateTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedStateTest, IsRefusedWithItsReasonAndTheRunGoesOnUntouched) {
  const NamedPresentation p{"SoundAndTimers", testing::SoundAndTimersPresentation(), {}};
  // The uninterrupted run.
  auto whole = testing::SteppedPlayback(p);
  graphics::ShownFrame frame;
  Recording want;
  for (int i = 0; i < 80; ++i) {
    whole->AdvanceTo(Moment(i));
    testing::TakeMoment(*whole, frame, want);
  }
  // Another run, saved at moment 10 and refused the spoiled state at moment 40.
  auto run = testing::SteppedPlayback(p);
  graphics::ShownFrame run_frame;
  Recording got;
  std::vector<std::uint8_t> state;
  for (int i = 0; i < 80; ++i) {
    run->AdvanceTo(Moment(i));
    testing::TakeMoment(*run, run_frame, got);
    // Only this run is saved, so the comparison at the end also shows that saving does not disturb
    // a run.
    if (i == 10) state = run->SaveState();
    if (i == 40) {
      // The state is 30 moments old by now: if a refused restore had applied part of it, moments
      // 41 to 79 would differ from the uninterrupted run.
      GetParam().spoil(state);
      std::string error;
      EXPECT_FALSE(run->RestoreState(state, &error));
      EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    }
  }
  EXPECT_EQ(got.frames, want.frames);
  EXPECT_EQ(got.sound, want.sound);
}

// The case's name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedStateTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaveState, AStateOfAnotherFileIsRefused) {
  const NamedPresentation a{"Graphics", testing::GraphicsPresentation(), {}};
  const NamedPresentation b{"Keys", testing::KeysPresentation(), {}};
  auto pa = testing::SteppedPlayback(a);
  pa->AdvanceTo(500'000);
  auto pb = testing::SteppedPlayback(b);
  std::string error;
  // The state is whole and of the current version, so the file it was saved from is the only
  // ground for refusal.
  EXPECT_FALSE(pb->RestoreState(pa->SaveState(), &error));
  EXPECT_NE(error.find("another presentation"), std::string::npos) << error;
}

}  // namespace
}  // namespace tolp
