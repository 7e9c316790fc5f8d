// The statement table that the interpreter's dispatch and the script check are both built from:
// every row written out in full is one statement to both, and the line and column index that
// the check and the trace share.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/runtime/statement_table.h"
#include "tests/support/printable.h"
#include "tests/support/script_runner.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/shift_jis.h"

namespace tolp::tool {
namespace {

/// A row's statement written out: selector, tail, the passed-over characters (taken from the
/// keyword where it spells them, as "pal" and "pcm" do), its raw byte when the row is the one
/// with it, and plain values.
std::string WrittenForm(const StatementRow& row) {
  std::string s(row.selector);
  s += row.tail;
  const std::size_t spelled = row.selector.size() + row.tail.size();
  for (std::size_t i = 0; i < row.passed_over; ++i) {
    if (spelled + i < row.keyword.size()) {
      s += row.keyword[spelled + i];
    } else {
      s += row.id == StatementId::kArithmetic ? '@' : 'x';
    }
  }
  if (row.raw != 0 && row.raw_present) s += static_cast<char>(row.raw);
  if (row.form == OperandForm::kMode) s += row.modes.front();
  for (int i = 0; i < row.values + row.optional; ++i) s += i == 0 ? "1" : ",1";
  return s;
}

/// The rows whose statement stands alone (no loop, block, label or jump around it, no wait).
bool StandsAlone(const StatementRow& row) {
  return row.form == OperandForm::kNone || row.form == OperandForm::kValues ||
         row.form == OperandForm::kMode;
}

class EveryRow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryRow, IsOneStatementToTheInterpreter) {
  const StatementRow& row = kStatementTable[GetParam()];
  if (!StandsAlone(row) || row.id == StatementId::kHalt || row.id == StatementId::kReturn)
    GTEST_SKIP() << "not a statement that stands alone";
  const std::string text = WrittenForm(row) + " =@7,42";
  SCOPED_TRACE(testing::Printable(text));
  testing::ScriptRunner run;
  run.UseText(text);
  run.Step();
  EXPECT_EQ(run.cursor(), static_cast<int>(WrittenForm(row).size()));  // its operands, no more
  run.Step();  // the assignment, read from where the row's statement ended
  EXPECT_EQ(run.var(7), 42);
  EXPECT_EQ(run.cursor(), static_cast<int>(text.size()));
}

TEST_P(EveryRow, IsOneStatementToTheCheck) {
  const StatementRow& row = kStatementTable[GetParam()];
  std::string text;
  switch (row.form) {
    case OperandForm::kLabel:
      text = "#1 \\";
      break;
    case OperandForm::kLoopOpen:
    case OperandForm::kLoopClose:
      text = "[2 t1 ] \\";
      break;
    case OperandForm::kCondition:
      text = "{=@1,1 } \\";
      break;
    case OperandForm::kBlockEnd:
      text = "{=@1,1 }else{ } \\";
      break;
    case OperandForm::kJump:
      text = "j1 #1 \\";
      break;
    case OperandForm::kCall:
      text = "call1 \\ #1 rex \\";
      break;
    case OperandForm::kTimedWait:
      text = "t1 \\";
      break;
    default:
      if (row.id == StatementId::kHalt) {
        text = "\\";
      } else if (row.id == StatementId::kReturn) {
        text = "call1 \\ #1 " + WrittenForm(row) + " \\";
      } else {
        text = WrittenForm(row) + " \\";
      }
  }
  SCOPED_TRACE(testing::Printable(text));
  ScriptView view;
  view.data = reinterpret_cast<const std::uint8_t*>(text.data());
  view.size = text.size();
  view.text_end = text.size();
  for (const Finding& f : CheckScript(view, FileContents{true, 2, 2, 2})) {
    ADD_FAILURE() << "at " << f.offset << ": " << f.text;
  }
}

INSTANTIATE_TEST_SUITE_P(StatementTable, EveryRow, ::testing::Range<std::size_t>(0, kStatementRows),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return "row" + std::to_string(info.param);
                         });

TEST(StatementTable, EveryPrefixSaysWhatGoesOn) {
  for (std::size_t n = 1; n < kSelectorTree.nodes; ++n) {
    const std::string_view prefix = kSelectorTree.prefix[n];
    if (kSelectorTree.fallback[n] != SelectorTree::kNoRow) continue;
    // The prefix followed by a character that goes on from none of them: an early end that
    // names the prefix and what the reader expects behind it.
    const std::string text = std::string(prefix) + "# \\";
    ScriptView view;
    view.data = reinterpret_cast<const std::uint8_t*>(text.data());
    view.size = text.size();
    view.text_end = text.size();
    const std::vector<Finding> findings = CheckScript(view, FileContents{});
    ASSERT_FALSE(findings.empty()) << prefix;
    EXPECT_EQ(findings[0].text, "\"" + text.substr(0, prefix.size() + 1) +
                                    "\" is no statement: after \"" + std::string(prefix) +
                                    "\" the reader expects " + std::string(ExpectedBehind(prefix)) +
                                    ", and skips what it read");
  }
}

/// The line and column of `offset`, counted from the start in the plainest way.
LineIndex::Position CountedFromStart(const std::string& text, std::size_t offset) {
  LineIndex::Position at{1, 1};
  std::size_t p = 0;
  while (p < offset) {
    const auto c = static_cast<std::uint8_t>(text[p]);
    if (c == '\n' || c == '\r') {
      p += c == '\r' && p + 1 < text.size() && text[p + 1] == '\n' ? 2 : 1;
      if (p > offset) {  // the offset is the LF of a CR LF: still on the CR's line
        ++at.column;
        break;
      }
      ++at.line;
      at.column = 1;
      continue;
    }
    const bool pair =
        IsShiftJisLeadByte(c) && p + 1 < text.size() && text[p + 1] != '\n' && text[p + 1] != '\r';
    p += pair ? 2 : 1;
    ++at.column;
  }
  return at;
}

struct LineCase {
  const char* text;
  std::size_t offset;
  std::size_t line;
  std::size_t column;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << testing::Printable(c.text) << " at " << c.offset;
}

class LineIndexAt : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineIndexAt, CountsAsTheReader) {
  const std::string text = GetParam().text;
  const LineIndex lines(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0);
  const LineIndex::Position at = lines.At(GetParam().offset);
  EXPECT_EQ(at.line, GetParam().line);
  EXPECT_EQ(at.column, GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineIndexAt,
    ::testing::Values(LineCase{"ab\ncd", 4, 2, 2}, LineCase{"ab\r\ncd", 4, 2, 1},
                      LineCase{"ab\rcd", 3, 2, 1}, LineCase{"a\r\rb", 3, 3, 1},
                      LineCase{"\x82\xa0x", 2, 1, 2},  // a double-byte character is one column
                      LineCase{"\x83\\x", 1, 1, 2},    // its second byte: the column after it
                      LineCase{"\x83\nx", 2, 2, 1},    // a lead byte never pairs with a break
                      LineCase{"ab", 99, 1, 3}));      // past the end: the end

// Whatever order the offsets are asked in, and across lines longer than the index's marks, each
// answer is the one counted from the start.
TEST(LineIndex, AnyOrderGivesTheCountFromTheStart) {
  std::mt19937 rng(7);
  std::string text;
  const char pieces[][4] = {"a", " ", "\n", "\r\n", "\r", "\x82\xa0", "\x83\\", "\x83"};
  for (int i = 0; i < 30000; ++i) {
    // Long stretches without a break, so that the marks are used.
    const std::size_t k = rng() % 100 < 97 ? rng() % 2 : rng() % 8;
    text += k == 1 && i % 5 != 0 ? pieces[5] : pieces[k];
  }
  const LineIndex lines(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0);
  for (int i = 0; i < 400; ++i) {
    const std::size_t offset = rng() % (text.size() + 1);
    const LineIndex::Position at = lines.At(offset);
    const LineIndex::Position want = CountedFromStart(text, offset);
    ASSERT_EQ(at.line, want.line) << "offset " << offset;
    ASSERT_EQ(at.column, want.column) << "offset " << offset;
  }
}

}  // namespace
}  // namespace tolp::tool
