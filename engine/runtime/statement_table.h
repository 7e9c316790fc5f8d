// The statement table: every statement's selector characters, keyword tail, passed-over
// characters and operands, and the selector tree built from it at compile time. The
// interpreter's dispatch (dispatch.cpp) and the tool's script check are both read from it, so a
// statement is added here once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolp {

/// What a statement does: one handler each (ExecuteStatement routes a row to the handler of its
/// id; several rows may share one, as "gon" and "gof" do).
enum class StatementId : std::uint8_t {
  kLabel,
  kArithmetic,  // the handler is given the selector character
  kLoopOpen,
  kLoopClose,
  kBlockOpen,
  kBlockEnd,
  kJump,
  kCall,
  kReturn,
  kHalt,
  kFillBox,
  kClearPage,
  kClearBothPages,
  kDisplayRefresh,
  kLineMode,
  kMaskRect,
  kMoveRect,
  kCopyPage0To1,
  kCopyPage1To0,
  kShowPage,
  kSelectDrawPage,
  kWaitChannels,
  kSetPaletteEntry,
  kLoadPalette,
  kStartSound,
  kStopChannels,
  kIgnoredPm,
  kFadePalette,
  kResetTimer,
  kTimedWait,
  kRoll,
  kSetSampleRate,
  kSetTimeScale,
  kDrawImage,
  kIgnoredE,
  kCount,
};

/// How a statement's operands are written.
enum class OperandForm : std::uint8_t {
  kNone,        // nothing
  kValues,      // `values` values with one passed-over character between them, then up to
                // `optional` more, each behind a ","; an `end_mark` behind a value ends them
  kLabel,       // a number literal ("#12")
  kLoopOpen,    // a count literal, a condition, or nothing (a loop that repeats until left)
  kLoopClose,   // a condition, or nothing
  kCondition,   // a condition: a comparison ("=", "!", ">", "<", ">=", "<=") and two values
  kBlockEnd,    // nothing, or "else{" (an else part follows)
  kJump,        // a condition and an optional ",", or nothing; then the label
  kCall,        // a condition or nothing; then the label
  kTimedWait,   // a count; a "c" behind it resets the timer and a count may follow, and so on
  kResetTimer,  // waits chained behind the reset as behind a timed wait
  kMode,        // one character of `modes`
};

/// What the first value of a kValues statement names.
enum class ValueKind : std::uint8_t { kValue, kImage, kPalette, kSound };

/// One statement's written form.
///
///   statement := selector keyword-tail passed-over [raw] operands
///
/// The selector characters are read by the reader's rule (white space and comments skipped,
/// lower-cased); the keyword tail is read raw until a byte differs (that byte consumed); the
/// passed-over characters are skipped unread; `raw`, where set, is a byte taken when it stands
/// at the cursor: two rows with one selector tell by it which statement this is.
struct StatementRow {
  std::string_view selector;
  std::string_view tail = "";
  std::uint8_t passed_over = 0;
  std::uint8_t raw = 0;
  bool raw_present = false;  // with `raw`: this row is the statement when the byte was there
  // The statement when the character behind the selector chooses no longer one: that character
  // is given back ("t" and a count, beside "tone" and "tc").
  bool gives_back = false;
  StatementId id = StatementId::kCount;
  std::string_view keyword = "";  // as messages name it
  OperandForm form = OperandForm::kNone;
  ValueKind first = ValueKind::kValue;
  std::uint8_t values = 0;
  std::uint8_t optional = 0;
  std::uint8_t end_mark = 0;
  // Besides digits and "-", the characters that begin the first value when written where the
  // passed-over characters stand ("@" is the arithmetic statements' own passed-over character,
  // "=@3,10", so it is not one of theirs).
  std::string_view value_marks = "";
  std::string_view modes = "";  // kMode: the characters allowed
};

namespace statement_table_detail {
using F = OperandForm;
using I = StatementId;
using V = ValueKind;
constexpr StatementRow Arithmetic(std::string_view op) {
  return {.selector = op,
          .passed_over = 1,
          .id = I::kArithmetic,
          .keyword = op,
          .form = F::kValues,
          .values = 2};
}
}  // namespace statement_table_detail

inline constexpr auto kStatementTable = [] {
  using namespace statement_table_detail;
  return std::array{
      // Variables.
      Arithmetic("="),
      Arithmetic("+"),
      Arithmetic("-"),
      Arithmetic("*"),
      Arithmetic("/"),
      Arithmetic("%"),
      Arithmetic("&"),
      Arithmetic("^"),
      Arithmetic("|"),
      // Control flow.
      StatementRow{.selector = "#", .id = I::kLabel, .form = F::kLabel},
      StatementRow{.selector = "[", .id = I::kLoopOpen, .form = F::kLoopOpen},
      StatementRow{.selector = "]", .id = I::kLoopClose, .form = F::kLoopClose},
      StatementRow{.selector = "{", .id = I::kBlockOpen, .form = F::kCondition},
      StatementRow{.selector = "}", .id = I::kBlockEnd, .form = F::kBlockEnd},
      StatementRow{.selector = "j", .id = I::kJump, .form = F::kJump},
      StatementRow{
          .selector = "ca", .tail = "ll", .id = I::kCall, .keyword = "call", .form = F::kCall},
      StatementRow{.selector = "re", .passed_over = 1, .id = I::kReturn},
      StatementRow{.selector = "\\", .id = I::kHalt},
      // Graphics and palette.
      StatementRow{.selector = "b",
                   .tail = "ox",
                   .id = I::kFillBox,
                   .keyword = "box",
                   .form = F::kValues,
                   .values = 8},
      StatementRow{.selector = "cl", .passed_over = 1, .id = I::kClearPage},
      StatementRow{.selector = "gc", .tail = "ls", .id = I::kClearBothPages, .keyword = "gcls"},
      StatementRow{.selector = "gon", .id = I::kDisplayRefresh},
      StatementRow{.selector = "gof", .passed_over = 1, .id = I::kDisplayRefresh},
      StatementRow{.selector = "l",
                   .tail = "ine",
                   .id = I::kLineMode,
                   .keyword = "line",
                   .form = F::kMode,
                   .modes = "24"},
      StatementRow{.selector = "ma",
                   .tail = "sk",
                   .id = I::kMaskRect,
                   .keyword = "mask",
                   .form = F::kValues,
                   .values = 4},
      StatementRow{.selector = "mo",
                   .tail = "ve",
                   .id = I::kMoveRect,
                   .keyword = "move",
                   .form = F::kValues,
                   .values = 6},
      StatementRow{.selector = "o2", .passed_over = 1, .id = I::kCopyPage0To1},
      StatementRow{.selector = "u", .tail = "2o", .id = I::kCopyPage1To0, .keyword = "u2o"},
      StatementRow{.selector = "pd", .id = I::kShowPage, .form = F::kValues, .values = 1},
      StatementRow{.selector = "pw",
                   .raw = 't',
                   .raw_present = false,
                   .id = I::kSelectDrawPage,
                   .form = F::kValues,
                   .values = 1},
      StatementRow{.selector = "pa",
                   .passed_over = 1,
                   .raw = '_',
                   .raw_present = true,
                   .id = I::kSetPaletteEntry,
                   .keyword = "pal",
                   .form = F::kValues,
                   .values = 4,
                   .value_marks = "@_"},
      StatementRow{.selector = "pa",
                   .passed_over = 1,
                   .raw = '_',
                   .raw_present = false,
                   .id = I::kLoadPalette,
                   .keyword = "pal",
                   .form = F::kValues,
                   .first = V::kPalette,
                   .values = 1,
                   .optional = 1,
                   .value_marks = "@_"},
      StatementRow{.selector = "to",
                   .tail = "ne",
                   .id = I::kFadePalette,
                   .keyword = "tone",
                   .form = F::kValues,
                   .values = 1},
      StatementRow{.selector = "ro",
                   .tail = "ll",
                   .id = I::kRoll,
                   .keyword = "roll",
                   .form = F::kValues,
                   .values = 1,
                   .optional = 1},
      StatementRow{.selector = "d",
                   .id = I::kDrawImage,
                   .form = F::kValues,
                   .first = V::kImage,
                   .values = 1,
                   .optional = 2},
      // Sound.
      StatementRow{.selector = "pc",
                   .passed_over = 1,
                   .id = I::kStartSound,
                   .keyword = "pcm",
                   .form = F::kValues,
                   .first = V::kSound,
                   .values = 1,
                   .optional = 1,
                   .end_mark = '.',
                   .value_marks = "@"},
      StatementRow{.selector = "ps",
                   .passed_over = 1,
                   .id = I::kStopChannels,
                   .keyword = "ps",
                   .form = F::kValues,
                   .values = 1,
                   .value_marks = "@"},
      StatementRow{.selector = "pw",
                   .raw = 't',
                   .raw_present = true,
                   .id = I::kWaitChannels,
                   .form = F::kValues,
                   .values = 1},
      StatementRow{.selector = "ra",
                   .tail = "te",
                   .id = I::kSetSampleRate,
                   .keyword = "rate",
                   .form = F::kValues,
                   .values = 1},
      // Timing.
      StatementRow{.selector = "co",
                   .tail = "unt",
                   .id = I::kSetTimeScale,
                   .keyword = "count",
                   .form = F::kValues,
                   .values = 1},
      StatementRow{.selector = "tc", .id = I::kResetTimer, .form = F::kResetTimer},
      StatementRow{.selector = "t", .gives_back = true, .id = I::kTimedWait, .form = F::kTimedWait},
      // Read and ignored.
      StatementRow{.selector = "pm",
                   .passed_over = 2,
                   .id = I::kIgnoredPm,
                   .keyword = "pm",
                   .form = F::kValues,
                   .values = 3,
                   .optional = 1,
                   .value_marks = "@"},
      StatementRow{.selector = "e",
                   .passed_over = 2,
                   .id = I::kIgnoredE,
                   .keyword = "e",
                   .form = F::kValues,
                   .values = 2,
                   .value_marks = "@"},
  };
}();

inline constexpr std::size_t kStatementRows = kStatementTable.size();

/// What the reader expects behind a selector that begins longer ones, as the check says it when
/// the next character chooses none of them ("after "c" the reader expects ...").
struct SelectorPrefix {
  std::string_view prefix;
  std::string_view expects;
};

inline constexpr std::array kSelectorPrefixes{
    SelectorPrefix{"c", "\"a\" (call), \"l\" (clear) or \"o\" (count)"},
    SelectorPrefix{"g", "\"c\" (gcls) or \"o\" (gon, goff)"},
    SelectorPrefix{"go", "\"n\" or \"f\""},
    SelectorPrefix{"m", "\"a\" (mask) or \"o\" (move)"},
    SelectorPrefix{"o", "\"2\" (o2)"},
    SelectorPrefix{"p", "\"d\", \"w\", \"a\", \"c\", \"s\" or \"m\""},
    SelectorPrefix{"r", "\"e\" (return), \"o\" (roll) or \"a\" (rate)"},
    SelectorPrefix{"t", ""},  // never said: "t" alone is the timed wait
};

/// The selector tree: a node for each selector prefix (the root is the empty one), and for each
/// node and character what that character chooses.
struct SelectorTree {
  static constexpr std::uint8_t kNoRow = 0xFF;
  static constexpr std::uint8_t kNodeBit = 0x80;
  static constexpr std::size_t kMaxNodes = 16;
  // 0: nothing; kNodeBit | n: node n (another selector character follows); else row + 1 (the
  // first row of its selector).
  std::array<std::array<std::uint8_t, 256>, kMaxNodes> next{};
  std::array<std::uint8_t, kMaxNodes> fallback{};  // the gives_back row, or kNoRow
  std::array<std::string_view, kMaxNodes> prefix{};
  std::size_t nodes = 1;
};

namespace statement_table_detail {

constexpr std::size_t NodeOf(const SelectorTree& tree, std::string_view prefix) {
  for (std::size_t n = 0; n < tree.nodes; ++n) {
    if (tree.prefix[n] == prefix) return n;
  }
  return SelectorTree::kMaxNodes;
}

constexpr bool IsPrefixOfAnother(std::size_t row) {
  const std::string_view s = kStatementTable[row].selector;
  for (const StatementRow& other : kStatementTable) {
    if (other.selector.size() > s.size() && other.selector.substr(0, s.size()) == s) return true;
  }
  return false;
}

/// Builds the tree; a table it cannot tell apart (two rows one selector without a raw byte to
/// tell them, a selector both a statement and the start of another without giving back) makes
/// it fail to compile.
consteval SelectorTree BuildSelectorTree() {
  SelectorTree tree;
  for (auto& f : tree.fallback) f = SelectorTree::kNoRow;
  tree.prefix[0] = "";
  for (std::size_t r = 0; r < kStatementRows; ++r) {
    const std::string_view s = kStatementTable[r].selector;
    if (s.empty()) throw "a statement without a selector";
    // The nodes for the prefixes of this selector.
    std::size_t node = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      const std::uint8_t c = static_cast<std::uint8_t>(s[i]);
      std::size_t child = NodeOf(tree, s.substr(0, i + 1));
      if (child == SelectorTree::kMaxNodes) {
        if (tree.nodes == SelectorTree::kMaxNodes) throw "too many selector prefixes";
        if (tree.next[node][c] != 0) throw "a selector that is also the start of another";
        child = tree.nodes++;
        tree.prefix[child] = s.substr(0, i + 1);
        tree.next[node][c] = static_cast<std::uint8_t>(SelectorTree::kNodeBit | child);
      }
      node = child;
    }
    if (kStatementTable[r].gives_back) continue;  // below, once every node is there
    const std::uint8_t c = static_cast<std::uint8_t>(s.back());
    if (c >= 'A' && c <= 'Z') throw "selectors are read lower-cased";
    std::uint8_t& entry = tree.next[node][c];
    if (entry == 0) {
      entry = static_cast<std::uint8_t>(r + 1);
    } else if ((entry & SelectorTree::kNodeBit) != 0 || kStatementTable[entry - 1].raw == 0 ||
               kStatementTable[entry - 1].raw != kStatementTable[r].raw ||
               kStatementTable[entry - 1].raw_present == kStatementTable[r].raw_present) {
      throw "two statements with one selector that nothing tells apart";
    }
  }
  for (std::size_t r = 0; r < kStatementRows; ++r) {
    if (!kStatementTable[r].gives_back) continue;
    const std::size_t self = NodeOf(tree, kStatementTable[r].selector);
    if (self == SelectorTree::kMaxNodes || !IsPrefixOfAnother(r))
      throw "a statement gives back a character no longer selector needs";
    if (tree.fallback[self] != SelectorTree::kNoRow) throw "two statements give back at one prefix";
    tree.fallback[self] = static_cast<std::uint8_t>(r);
  }
  return tree;
}

}  // namespace statement_table_detail

inline constexpr SelectorTree kSelectorTree = statement_table_detail::BuildSelectorTree();

/// The other row of a selector told apart by its raw byte (the row itself when there is none).
constexpr std::size_t RawPartnerOf(std::size_t row) {
  const StatementRow& a = kStatementTable[row];
  if (a.raw == 0) return row;
  for (std::size_t r = 0; r < kStatementRows; ++r) {
    if (r != row && kStatementTable[r].selector == a.selector) return r;
  }
  return row;
}

/// What the reader expects behind a selector prefix (empty when it is not one).
constexpr std::string_view ExpectedBehind(std::string_view prefix) {
  for (const SelectorPrefix& p : kSelectorPrefixes) {
    if (p.prefix == prefix) return p.expects;
  }
  return {};
}

namespace statement_table_detail {
// Every prefix has its text, and its text names every character that goes on from it.
consteval bool PrefixTextsComplete() {
  for (std::size_t n = 1; n < kSelectorTree.nodes; ++n) {
    const std::string_view prefix = kSelectorTree.prefix[n];
    bool found = false;
    for (const SelectorPrefix& p : kSelectorPrefixes) found = found || p.prefix == prefix;
    if (!found) return false;
    if (kSelectorTree.fallback[n] != SelectorTree::kNoRow) continue;
    const std::string_view text = ExpectedBehind(prefix);
    for (std::size_t c = 1; c < 256; ++c) {
      if (kSelectorTree.next[n][c] == 0) continue;
      const char quoted[3] = {'"', static_cast<char>(c), '"'};
      if (text.find(std::string_view(quoted, 3)) == std::string_view::npos) return false;
    }
  }
  return true;
}
static_assert(PrefixTextsComplete(), "kSelectorPrefixes must name every selector prefix's ways on");
}  // namespace statement_table_detail

}  // namespace tolp
