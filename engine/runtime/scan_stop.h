// The stop checks of the statements that scan: block skips, key tests, literals, the label scan.
#pragma once

#include <cstddef>

#include "engine/runtime/work_area.h"

namespace tolp {

/// A scan reads at most this many bytes of the file between two stop checks, so that a stop
/// takes effect soon whatever the file holds.
inline constexpr std::size_t kStopCheckBytes = 64 * 1024;

/// Asks StopRequested once every kStopCheckBytes of a scan's input, counting each question in
/// the interpreter's `stop_checks`.
///
///   ScanStop stop(wa, pos);
///   while (pos < end) { if (stop.At(pos)) break; ... ++pos; }
class ScanStop {
 public:
  ScanStop(WorkArea& wa, std::size_t from) : wa_(wa), check_at_(from + kStopCheckBytes) {}

  /// True when the run was asked to stop; asks only when the scan, now at `pos`, has read
  /// kStopCheckBytes since the last question. Once true, stays true.
  bool At(std::size_t pos) {
    if (pos < check_at_) return false;
    check_at_ = pos + kStopCheckBytes;
    ++wa_.interp.stop_checks;
    if (StopRequested(wa_)) check_at_ = 0;  // every later question answers at once
    return check_at_ == 0;
  }

  /// The position at which the next question comes (scans that search in slices end each slice
  /// there).
  std::size_t next() const { return check_at_; }

 private:
  WorkArea& wa_;
  std::size_t check_at_;
};

}  // namespace tolp
