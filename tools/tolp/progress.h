// The render's progress bar on standard error.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace tolp::tool {

/// Draws "[#####.....]  42%  12.3 s / 30.0 s" on one line of a terminal, at most ten times a
/// second of real time. While the total is not known, the rendered seconds and the most the
/// render can last ("61.7 s of at most 600.0 s, until the halt"). Does nothing when disabled
/// (not a terminal, or --quiet).
class ProgressBar {
 public:
  /// `limit_seconds`: the end of a render whose total is not known yet (0: none).
  ProgressBar(bool enabled, double total_seconds, std::FILE* out = stderr,
              double limit_seconds = 0);
  ~ProgressBar();

  /// True when standard error is a terminal.
  static bool StderrIsTerminal();

  void Update(double done_seconds);
  /// The end became known (a halt, with --seconds absent): the bar shows percent from now on.
  void SetTotal(double total_seconds) { total_seconds_ = total_seconds; }
  /// Draws the final state and ends the line.
  void Finish(double done_seconds);
  /// Ends the bar's line, so that a message can stand on a line of its own; the next Update
  /// draws the bar again below it.
  void Interrupt();

  /// The line for a state (no carriage return): what Update draws.
  static std::string Line(double done_seconds, double total_seconds, double limit_seconds = 0);

 private:
  void Draw(double done_seconds);

  bool enabled_;
  double total_seconds_;
  std::FILE* out_;
  double limit_seconds_;
  bool drawn_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  std::chrono::steady_clock::time_point started_;
};

}  // namespace tolp::tool
