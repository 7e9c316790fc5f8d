// Telling that a stepped run has come back to a state it was in before, its times taken
// relative to its clock: from there on it repeats what it did since, for ever.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/runtime/work_area.h"

namespace tolp {

/// Follows a stepped run that no key, sound or other outside event reaches (no key scheduled,
/// no channel playing) through looks at regular sample times, and says when it is in the same
/// state as at an earlier look: the interpreter (cursor, stacks, variables, the wait under way,
/// the pacing count, the random seed, the timer as time elapsed since its reset), the time scale
/// and rate, the pages, roll and mask, the palettes, the decoder's latches, the display image
/// and composition buffer, the keys, the channels, and the clock's place within its hundredth.
/// A run is a function of that state and of the time that passes, so from the later look on it
/// does again what it did between the two, shifted in time. A digest of every look's fields but
/// the large buffers and the keyboard input is kept; when one comes back the whole state is
/// kept, and a repeat is told when all of it comes back: about two periods after the run begins
/// to repeat.
class RunRepeatWatch {
 public:
  /// Looks at the run at sample time `t_us`. True when its whole state equals that of the kept
  /// earlier look, whose time is then `since_us()`. A look while a channel plays, or while a
  /// picture or palette handed over is not taken yet, is no look: it forgets.
  bool Look(const WorkArea& wa, std::int64_t t_us);
  /// Drops every earlier look (something from outside may have changed the run).
  void Forget();
  /// The sample time of the earlier look a repeat was found against.
  std::int64_t since_us() const { return anchor_t_us_; }

 private:
  void KeepAnchor(const WorkArea& wa, std::int64_t t_us);
  bool SameLarge(const WorkArea& wa) const;
  /// The digest of the current look's fields, whose first `head` bytes are those that most
  /// often change.
  std::uint64_t FieldsDigest(std::size_t head);

  std::unordered_map<std::uint64_t, std::int64_t> seen_;  // digest of a look's fields -> time
  bool have_anchor_ = false;
  std::int64_t anchor_t_us_ = 0;
  std::vector<std::uint8_t> small_;        // the anchor's fields, all but the large buffers
  std::unique_ptr<std::uint8_t[]> large_;  // the anchor's planes, display image, palettes, input
  std::size_t large_size_ = 0;
  std::vector<std::uint8_t> scratch_;  // the current look's fields (its first scratch_used_)
  std::size_t scratch_used_ = 0;
  bool have_tail_ = false;
  std::vector<std::uint8_t> tail_;  // the last digested fields behind the head, and their digest
  std::uint64_t tail_digest_ = 0;
};

}  // namespace tolp
