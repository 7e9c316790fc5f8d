// The render's progress bar.
#include "tools/tolp/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tolp::tool {
namespace {
constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

ProgressBar::ProgressBar(bool enabled, double total_seconds, std::FILE* out, double limit_seconds)
    : enabled_(enabled),
      total_seconds_(total_seconds),
      out_(out),
      limit_seconds_(limit_seconds),
      started_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  // A bar abandoned before Finish still gets its line ended, so later output does not land on it.
  if (enabled_ && drawn_ && !finished_) std::fputc('\n', out_);
}

bool ProgressBar::StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string ProgressBar::Line(double done_seconds, double total_seconds, double limit_seconds) {
  char text[128];
  if (total_seconds > 0) {
    const double fraction = std::clamp(done_seconds / total_seconds, 0.0, 1.0);
    // Rounding down keeps the last cell empty until the total is reached: 10 s of 40 s is 0.25, so
    // 7 cells of 30 are filled and 25% is shown.
    const int filled = static_cast<int>(std::floor(fraction * kBarWidth));
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::snprintf(text, sizeof text, "[%s] %3d%%  %.1f s / %.1f s", bar.c_str(),
                  static_cast<int>(std::floor(fraction * 100)), done_seconds, total_seconds);
  } else if (limit_seconds > 0) {
    std::snprintf(text, sizeof text, "rendered %.1f s of at most %.1f s, until the halt",
                  done_seconds, limit_seconds);
  } else {
    std::snprintf(text, sizeof text, "rendered %.1f s", done_seconds);
  }
  return text;
}

void ProgressBar::Draw(double done_seconds) {
  // The presentation's time and the real time the render has taken (--max-time bounds it).
  const double real =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // With the end known, the time left at the pace so far.
  char left[48] = "";
  // A done time of zero would divide by zero below. With 10 s of 30 s done in 4 s real, the
  // estimate is 4 * 20 / 10 = 8 s.
  if (total_seconds_ > 0 && done_seconds > 0 && done_seconds < total_seconds_) {
    std::snprintf(left, sizeof left, ", %.1f s left",
                  real * (total_seconds_ - done_seconds) / done_seconds);
  }
  std::fprintf(out_, "\r%s  (real %.1f s%s)   ",
               Line(done_seconds, total_seconds_, limit_seconds_).c_str(), real, left);
  // The text ends without a newline, so a buffered stream could hold it back.
  std::fflush(out_);
  drawn_ = true;
  last_draw_ = std::chrono::steady_clock::now();
}

void ProgressBar::Update(double done_seconds) {
  if (!enabled_ || finished_) return;
  // The interval counts only while a bar stands on the line; the first Update, or one after
  // Interrupt, draws at once.
  if (drawn_ && std::chrono::steady_clock::now() - last_draw_ < kRedrawInterval) return;
  Draw(done_seconds);
}

void ProgressBar::Interrupt() {
  if (!enabled_ || !drawn_ || finished_) return;
  std::fputc('\n', out_);
  // This also keeps the destructor from ending the line a second time.
  drawn_ = false;
}

void ProgressBar::Finish(double done_seconds) {
  if (!enabled_ || finished_) return;
  const double total = total_seconds_;
  // A render past its total raises it, so the last line reads 100%; an unknown total stays 0.
  if (total > 0) total_seconds_ = std::max(total, done_seconds);
  // Calling Draw directly bypasses the redraw interval, so the final state is shown.
  Draw(done_seconds);
  std::fputc('\n', out_);
  finished_ = true;
}

}  // namespace tolp::tool
