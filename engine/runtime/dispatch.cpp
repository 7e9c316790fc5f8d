// ExecuteStatement: from selector characters to handlers, read from the statement table.
#include <utility>

#include "engine/runtime/reader.h"
#include "engine/runtime/statement_table.h"
#include "engine/runtime/statements.h"

namespace tolp {
namespace {

namespace st = statements;

// "line2", "line4": the mode changes nothing; the character is read and ignored.
void LineMode(WorkArea& wa) { NextChar(wa); }

/// The handler of each statement id, given the last selector character (only the arithmetic
/// statements look at it).
using Handler = void (*)(WorkArea&, std::uint8_t);
inline constexpr auto kHandlers = [] {
  std::array<Handler, static_cast<std::size_t>(StatementId::kCount)> h{};
  auto set = [&h](StatementId id, Handler f) { h[static_cast<std::size_t>(id)] = f; };
  using I = StatementId;
  set(I::kLabel, [](WorkArea& wa, std::uint8_t) { st::Label(wa); });
  set(I::kArithmetic, [](WorkArea& wa, std::uint8_t c) { st::Arithmetic(wa, c); });
  set(I::kLoopOpen, [](WorkArea& wa, std::uint8_t) { st::LoopOpen(wa); });
  set(I::kLoopClose, [](WorkArea& wa, std::uint8_t) { st::LoopClose(wa); });
  set(I::kBlockOpen, [](WorkArea& wa, std::uint8_t) { st::BlockOpen(wa); });
  set(I::kBlockEnd, [](WorkArea& wa, std::uint8_t) { st::BlockEnd(wa); });
  set(I::kJump, [](WorkArea& wa, std::uint8_t) { st::Jump(wa); });
  set(I::kCall, [](WorkArea& wa, std::uint8_t) { st::Call(wa); });
  set(I::kReturn, [](WorkArea& wa, std::uint8_t) { st::Return(wa); });
  set(I::kHalt, [](WorkArea& wa, std::uint8_t) { st::Halt(wa); });
  set(I::kFillBox, [](WorkArea& wa, std::uint8_t) { st::FillBox(wa); });
  set(I::kClearPage, [](WorkArea& wa, std::uint8_t) { st::ClearPage(wa); });
  set(I::kClearBothPages, [](WorkArea& wa, std::uint8_t) { st::ClearBothPages(wa); });
  set(I::kDisplayRefresh, [](WorkArea& wa, std::uint8_t) { st::DisplayRefresh(wa); });
  set(I::kLineMode, [](WorkArea& wa, std::uint8_t) { LineMode(wa); });
  set(I::kMaskRect, [](WorkArea& wa, std::uint8_t) { st::MaskRect(wa); });
  set(I::kMoveRect, [](WorkArea& wa, std::uint8_t) { st::MoveRect(wa); });
  set(I::kCopyPage0To1, [](WorkArea& wa, std::uint8_t) { st::CopyPage0To1(wa); });
  set(I::kCopyPage1To0, [](WorkArea& wa, std::uint8_t) { st::CopyPage1To0(wa); });
  set(I::kShowPage, [](WorkArea& wa, std::uint8_t) { st::ShowPage(wa); });
  set(I::kSelectDrawPage, [](WorkArea& wa, std::uint8_t) { st::SelectDrawPage(wa); });
  set(I::kWaitChannels, [](WorkArea& wa, std::uint8_t) { st::WaitChannels(wa); });
  set(I::kSetPaletteEntry, [](WorkArea& wa, std::uint8_t) { st::SetPaletteEntry(wa); });
  set(I::kLoadPalette, [](WorkArea& wa, std::uint8_t) { st::LoadPalette(wa); });
  set(I::kStartSound, [](WorkArea& wa, std::uint8_t) { st::StartSound(wa); });
  set(I::kStopChannels, [](WorkArea& wa, std::uint8_t) { st::StopChannels(wa); });
  set(I::kIgnoredPm, [](WorkArea& wa, std::uint8_t) { st::IgnoredPm(wa); });
  set(I::kFadePalette, [](WorkArea& wa, std::uint8_t) { st::FadePalette(wa); });
  set(I::kResetTimer, [](WorkArea& wa, std::uint8_t) { st::ResetTimer(wa); });
  set(I::kTimedWait, [](WorkArea& wa, std::uint8_t) { st::TimedWait(wa); });
  set(I::kRoll, [](WorkArea& wa, std::uint8_t) { st::Roll(wa); });
  set(I::kSetSampleRate, [](WorkArea& wa, std::uint8_t) { st::SetSampleRate(wa); });
  set(I::kSetTimeScale, [](WorkArea& wa, std::uint8_t) { st::SetTimeScale(wa); });
  set(I::kDrawImage, [](WorkArea& wa, std::uint8_t) { st::DrawImage(wa); });
  set(I::kIgnoredE, [](WorkArea& wa, std::uint8_t) { st::IgnoredE(wa); });
  for (Handler f : h) {
    if (f == nullptr) throw "a statement id without a handler";
  }
  return h;
}();

template <std::size_t R>
void Handle(WorkArea& wa, std::uint8_t c) {
  kHandlers[static_cast<std::size_t>(kStatementTable[R].id)](wa, c);
}

/// One row, from behind its selector characters: the keyword tail, the passed-over characters,
/// the raw byte that tells it from its partner, then the handler. Each row is its own function,
/// so every step a row does not have costs nothing.
template <std::size_t R>
void Run(WorkArea& wa, std::uint8_t c) {
  constexpr StatementRow row = kStatementTable[R];
  if constexpr (!row.tail.empty()) PassKeywordTail(wa, row.tail.data());
  if constexpr (row.passed_over != 0) PassOver(wa, row.passed_over);
  if constexpr (row.raw != 0) {
    constexpr std::size_t partner = RawPartnerOf(R);
    if (TakeIf(wa, row.raw)) {
      Handle<row.raw_present ? R : partner>(wa, c);
    } else {
      Handle<row.raw_present ? partner : R>(wa, c);
    }
  } else {
    Handle<R>(wa, c);
  }
}

template <std::size_t R>
void RunRow(WorkArea& wa, std::uint8_t c) {
  if constexpr (R < kStatementRows) Run<R>(wa, c);
}

template <std::size_t... R>
constexpr std::array<Handler, sizeof...(R)> RunTable(std::index_sequence<R...>) {
  return {&Run<R>...};
}
inline constexpr auto kRun = RunTable(std::make_index_sequence<kStatementRows>{});

}  // namespace

// A selector character that chooses no statement does nothing; a second or third selector
// that is not in the table ends the statement early, after that character (or, behind "t",
// gives it back to the timed wait). The rows are reached through one switch over the tree's
// entry, so a row is a direct call as in a switch written out by hand.
void ExecuteStatement(WorkArea& wa) {
  static_assert(kStatementRows <= 64, "the switch below has cases for 64 rows");
  // clang-format off
#define TOLP_ROW_CASE(n) case (n) + 1: RunRow<(n)>(wa, c); return;
#define TOLP_ROW_CASES8(n) TOLP_ROW_CASE((n)) TOLP_ROW_CASE((n) + 1) TOLP_ROW_CASE((n) + 2) \
  TOLP_ROW_CASE((n) + 3) TOLP_ROW_CASE((n) + 4) TOLP_ROW_CASE((n) + 5) TOLP_ROW_CASE((n) + 6) \
  TOLP_ROW_CASE((n) + 7)
  // clang-format on
  std::size_t node = 0;
  for (;;) {
    const ScriptPos behind = wa.interp.script_cursor;
    const std::uint8_t c = NextChar(wa);
    const std::uint8_t entry = kSelectorTree.next[node][c];
    switch (entry) {
      TOLP_ROW_CASES8(0)
      TOLP_ROW_CASES8(8)
      TOLP_ROW_CASES8(16)
      TOLP_ROW_CASES8(24)
      TOLP_ROW_CASES8(32)
      TOLP_ROW_CASES8(40)
      TOLP_ROW_CASES8(48)
      TOLP_ROW_CASES8(56)
      default:
        break;
    }
    if ((entry & SelectorTree::kNodeBit) != 0) {
      node = entry & ~SelectorTree::kNodeBit;
      continue;
    }
    const std::uint8_t fallback = kSelectorTree.fallback[node];
    if (fallback != SelectorTree::kNoRow) {
      wa.interp.script_cursor = behind;  // the character is given back
      kRun[fallback](wa, c);
    }
    return;
  }
#undef TOLP_ROW_CASES8
#undef TOLP_ROW_CASE
}

}  // namespace tolp
