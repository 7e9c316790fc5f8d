// The display thread: frames through the handed-over palette, only when rows changed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/window/display_thread.h"
#include "tests/support/playback_access.h"

namespace tolp::window {
namespace {

struct Delivered {
  std::shared_ptr<const Frame> frame;
  std::vector<RowBand> bands;
};

class DisplayThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    playback_ = std::make_unique<Playback>(Playback::Settings{});
    wa_ = &TestWorkArea(*playback_);
    thread_ = StartDisplayThread(*playback_,
                                 [this](std::shared_ptr<const Frame> f, std::vector<RowBand> b) {
                                   std::lock_guard lock(mutex_);
                                   delivered_.push_back({std::move(f), std::move(b)});
                                   cv_.notify_all();
                                 });
  }
  void TearDown() override {
    thread_.request_stop();
    thread_.join();
  }

  /// Changes the display side's data the way the interpreter does, then asks for a blit.
  template <typename Change>
  void HandOver(Change change) {
    {
      std::lock_guard lock(wa_->graphics.display.section);
      change(wa_->graphics.display);
    }
    wa_->display.blit_request.store(1);
    wa_->display.draw_event.Post();
  }

  Delivered WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return delivered_.size() >= count; });
    return delivered_.size() >= count ? delivered_[count - 1] : Delivered{};
  }

  std::unique_ptr<Playback> playback_;
  WorkArea* wa_ = nullptr;  // the playback's
  std::jthread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Delivered> delivered_;
};

TEST_F(DisplayThreadTest, ConvertsThroughTheHandedOverPaletteAndSkipsUnchangedFrames) {
  // The palette the display thread marked at its start is taken with the first blit.
  HandOver([](graphics::Display& d) {
    d.display_palette[2] = {0, 0, 255, 0};  // red
    d.display_palette[3] = {255, 0, 0, 0};  // blue
    d.palette_marked = true;
    for (int x = 0; x < 640; ++x) d.display_image[std::size_t(10) * 640 + x] = 2;
    d.display_image[std::size_t(420) * 640] = 3;  // below the shown rows
  });
  const Delivered first = WaitFor(1);
  ASSERT_NE(first.frame, nullptr);
  EXPECT_EQ(first.bands, (std::vector<RowBand>{{0, 400}}));
  EXPECT_EQ(first.frame->Row(10)[639], 0xffff0000u);
  EXPECT_EQ(first.frame->Row(11)[0], 0xff000000u);

  HandOver([](graphics::Display&) {});  // nothing changed: no frame
  HandOver([](graphics::Display& d) { d.display_image[std::size_t(200) * 640 + 5] = 3; });
  const Delivered second = WaitFor(2);
  ASSERT_NE(second.frame, nullptr);
  EXPECT_EQ(second.bands, (std::vector<RowBand>{{200, 1}}));
  EXPECT_EQ(second.frame->Row(200)[5], 0xff0000ffu);

  // A new palette alone changes every row that uses it.
  HandOver([](graphics::Display& d) {
    d.display_palette[2] = {0, 255, 0, 0};
    d.palette_marked = true;
  });
  const Delivered third = WaitFor(3);
  ASSERT_NE(third.frame, nullptr);
  EXPECT_EQ(third.bands, (std::vector<RowBand>{{10, 1}}));
  EXPECT_EQ(third.frame->Row(10)[0], 0xff00ff00u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(delivered_.size(), 3u);
}

}  // namespace
}  // namespace tolp::window
