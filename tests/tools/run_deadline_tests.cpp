// The real-time limit of a tool's run: once it passes the run is asked to stop, and a limit
// gone before it passes changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/runtime/playback.h"
#include "tests/support/presentation_builder.h"
#include "tools/tolp/run_deadline.h"

namespace tolp::tool {
namespace {

using testing::Bytes;
using testing::PresentationBuilder;

std::unique_ptr<Playback> Loaded() {
  const Bytes file = PresentationBuilder().Script("tc =@1,1 t2 =@1,2 t3 \\").Build();
  auto playback = std::make_unique<Playback>(Playback::Settings{});
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  EXPECT_EQ(playback->LoadBytes(std::move(data), file.size()), 1);
  return playback;
}

// Waits (in real time, as the limit runs) until the limit has passed, for at most a minute.
bool AwaitPassed(const RunDeadline& deadline) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!deadline.passed() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return deadline.passed();
}

TEST(RunDeadline, WhenItPassesThePlaybackIsAskedToStopAndRunsNoFurther) {
  auto playback = Loaded();
  const RunDeadline deadline(*playback, 0.0);
  ASSERT_TRUE(AwaitPassed(deadline));
  EXPECT_TRUE(playback->stop_requested());
  playback->AdvanceTo(10'000'000);
  EXPECT_EQ(playback->halt_us(), -1);  // not one statement ran
}

TEST(RunDeadline, OneGoneBeforeItPassesAsksNothing) {
  auto playback = Loaded();
  int calls = 0;
  {
    const RunDeadline to_playback(*playback, 3600.0);
    const RunDeadline to_callable([&calls] { ++calls; }, 3600.0);
    EXPECT_FALSE(to_playback.passed());
  }
  EXPECT_FALSE(playback->stop_requested());
  EXPECT_EQ(calls, 0);
  playback->AdvanceTo(10'000'000);
  EXPECT_EQ(playback->halt_us(), 3'000'000);
}

TEST(RunDeadline, ACallableIsCalledOnceWhenItPasses) {
  std::atomic<int> calls{0};
  {
    const RunDeadline deadline([&calls] { calls.fetch_add(1); }, 0.0);
    ASSERT_TRUE(AwaitPassed(deadline));
  }
  EXPECT_EQ(calls.load(), 1);
}

// One thread keeps every limit: a sooner limit made after a later one still passes first, and
// each limit that passes is called once, while a later one waits on.
TEST(RunDeadline, LimitsHeldAtOnceEachPassAtTheirOwnTime) {
  std::atomic<int> late_calls{0}, soon_calls{0}, sooner_calls{0};
  const RunDeadline late([&late_calls] { late_calls.fetch_add(1); }, 3600.0);
  {
    const RunDeadline soon([&soon_calls] { soon_calls.fetch_add(1); }, 0.2);
    const RunDeadline sooner([&sooner_calls] { sooner_calls.fetch_add(1); }, 0.0);
    ASSERT_TRUE(AwaitPassed(sooner));
    ASSERT_TRUE(AwaitPassed(soon));
  }
  EXPECT_EQ(sooner_calls.load(), 1);
  EXPECT_EQ(soon_calls.load(), 1);
  EXPECT_FALSE(late.passed());
  EXPECT_EQ(late_calls.load(), 0);
}

// The child of a fork has none of its parent's threads: its limits are kept by one of its own.
TEST(RunDeadline, ALimitPassesInTheChildOfAFork) {
  {
    const RunDeadline before([] {}, 0.0);  // the parent's thread runs
    ASSERT_TRUE(AwaitPassed(before));
  }
  const RunDeadline held([] {}, 3600.0);  // and waits for this one while the fork is made
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> calls{0};
    bool passed = false;
    {
      const RunDeadline deadline([&calls] { calls.fetch_add(1); }, 0.0);
      passed = AwaitPassed(deadline);
    }
    ::_exit(passed && calls.load() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolp::tool
