// The wake-up event, the beep slot and the keyboard input.
#include <gtest/gtest.h>

#include <thread>

#include "engine/kernel/beep.h"
#include "engine/kernel/event.h"
#include "engine/kernel/keyboard.h"
#include "tests/support/test_platform.h"

namespace tolp::kernel {
namespace {

// Checks the waiting, beeping and key state helpers one by one. A posted Event stays posted until
// Reset, and Wait returns false when its limit runs out. Beeps go to whichever Beeper is installed
// on the shared test platform, and key state is read through snapshots.
TEST(Event, PostEndsTheNextWaitUntilReset) {
  Event e;
  EXPECT_FALSE(e.Wait(1));
  e.Post();
  EXPECT_TRUE(e.Wait(1000));
  EXPECT_TRUE(e.Wait(1000));  // manual reset: it stays posted
  e.Reset();
  EXPECT_FALSE(e.Wait(1));
}

TEST(Event, PostFromAnotherThreadEndsACurrentWait) {
  Event e;
  // Declared after the event, so the thread is joined before the event is destroyed.
  std::jthread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    e.Post();
  });
  EXPECT_TRUE(e.Wait(10'000));
}

TEST(Beep, GoesToTheInstalledBeeperOnly) {
  struct Recorder : Beeper {
    void Beep(int f, int d) override { calls.emplace_back(f, d); }
    std::vector<std::pair<int, int>> calls;
  } recorder;
  kernel::Beep(1440, 100);  // none installed: nothing happens
  tolp::testing::Platform().SetBeeper(&recorder);
  kernel::Beep(720, 100);
  // The platform was given the address of a local object, so it must be removed before the test
  // returns.
  tolp::testing::Platform().SetBeeper(nullptr);
  kernel::Beep(440, 10);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], std::make_pair(720, 100));
}

TEST(KeyboardInput, SnapshotSeesKeysDownAndUp) {
  KeyboardInput input;
  std::array<std::uint8_t, 256> state{};
  input.SetKeyDown(kVkEnter, true);
  input.SetKeyDown(300, true);  // outside the table: ignored
  input.SnapshotKeyState(state);
  EXPECT_EQ(state[kVkEnter], 0x80);
  input.SetKeyDown(kVkEnter, false);
  input.SnapshotKeyState(state);
  EXPECT_EQ(state[kVkEnter], 0);
}

}  // namespace
}  // namespace tolp::kernel
