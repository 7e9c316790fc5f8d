// The script analysis of `tolp check`: a walk over the statements in text order with the reader's
// character rule and each statement's written form, and the label scan of the loader.
#include "tools/tolp/check_script.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <map>
#include <optional>

#include "engine/runtime/statement_table.h"
#include "tools/tolp/shift_jis.h"

namespace tolp::tool {
namespace {

// Finds likely mistakes in a script by consuming its bytes as the reader would, without running
// anything. CheckScript has a Walker split the text into statements; its helpers share one cursor,
// report local mistakes at once and collect jump targets. CheckScript then goes over the
// statements for nesting, endless loops and the ending, compares the targets with the labels from
// ScanLabels, and sorts everything by offset. The walk must come before the targets are used.
// EndsWithHalt uses the same walk with reporting off, and LineIndex turns offsets into lines and
// columns.
constexpr std::size_t kMaxLabels = 1024;
constexpr int kReachableLabels = 256;
constexpr std::size_t kMaxExcerptBytes = 24;

constexpr bool IsSpace(std::uint8_t c) { return (c >= 9 && c <= 13) || c == 32; }
constexpr bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsComparison(std::uint8_t c) { return c == '=' || c == '!' || c == '>' || c == '<'; }
constexpr std::uint8_t Lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
constexpr bool IsBracket(std::uint8_t c) { return c == '[' || c == ']' || c == '{' || c == '}'; }

/// The number literal rule at `pos`: a character followed by "." is that character's digit
/// value (the "." left behind); otherwise strtol's saturating decimal with leading white space
/// and a sign. `read` tells whether digits came; without them `pos` does not move.
std::int32_t NumberLiteral(const std::uint8_t* d, std::size_t end, std::size_t& pos,
                           bool* read = nullptr) {
  if (read) *read = true;
  if (pos + 1 < end && d[pos + 1] == '.') {
    return static_cast<std::int32_t>(d[pos++]) - 48;
  }
  std::size_t p = pos;
  while (p < end && IsSpace(d[p])) ++p;
  bool negative = false;
  if (p < end && (d[p] == '+' || d[p] == '-')) negative = d[p++] == '-';
  if (p >= end || !IsDigit(d[p])) {
    if (read) *read = false;
    return 0;
  }
  long long v = 0;
  while (p < end && IsDigit(d[p])) {
    if (v <= 2147483648LL) v = v * 10 + (d[p] - '0');
    ++p;
  }
  pos = p;
  if (negative) v = -v;
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

/// One value term as the evaluator would read it.
struct Term {
  bool literal = false;  // a plain number: `value` is known
  std::int32_t value = 0;
  bool none = false;      // no term: reads as 0
  bool progress = false;  // reads something that changes by itself: keys, the clock, channels
  std::size_t at = 0;     // where the term's first character stands
};

/// A run of characters that selects no statement.
constexpr StatementId kNoStatement = StatementId::kCount;

struct Statement {
  std::size_t start = 0;
  std::size_t end = 0;
  StatementId id = kNoStatement;
  bool conditional = false;  // jumps, loop closes: a condition decides
  // On a kBlockEnd this means something else: an else part follows the brace.
  bool repeat = false;       // a loop open or close of a repeat loop (no count, no condition)
  bool progress = false;     // waits, reads keys, the clock or the channels, or leaves (halt, jump)
  bool idiom = false;        // the "." a one-digit number leaves behind
  bool reported = false;     // already reported as an early end
};

// A bracket waiting for its partner on CheckScript's stack. progress and assigns are gathered from
// the statements inside and handed to the enclosing entry when this one closes.
struct Open {
  std::uint8_t bracket;  // "[" or "{"
  std::size_t offset;
  bool repeat;     // a repeat loop: no count, no condition
  bool condition;  // a while loop
  bool progress;   // something inside waits, reads keys or the clock, or leaves
  bool assigns;    // something inside changes a variable
};

class Walker {
 public:
  Walker(const ScriptView& view, const FileContents& contents, std::vector<Finding>* findings)
      : d_(view.data),
        end_(view.size),
        text_end_(std::min(view.text_end, view.size)),
        start_(view.script_start),
        contents_(contents),
        findings_(findings) {
    trail_.assign(text_end_ > start_ ? text_end_ - start_ : 0, false);
    for (std::size_t p = start_; p + 1 < text_end_; ++p) {
      if (IsShiftJisLeadByte(d_[p]) && IsShiftJisTrailByte(d_[p + 1])) {
        trail_[p + 1 - start_] = true;
        ++p;
      }
    }
  }

  /// The statements from the script's start to the end of its text, checking as it goes.
  std::vector<Statement> Walk() {
    pos_ = start_;
    std::vector<Statement> list;
    while (pos_ < text_end_) {
      Statement s = One();
      if (s.start >= text_end_) break;  // only white space and comments were left
      list.push_back(s);
      // Ending exactly at text_end_ is fine. Beyond it the cursor stands in chunk data, where
      // further statements would mean nothing, so the walk stops here.
      if (s.end > text_end_) {
        Report(s.start, true,
               "this statement reads on past the end of the script into the chunk data");
        if (findings_) findings_->back().reaches_chunks = true;
        break;
      }
    }
    return list;
  }

 private:
  void Report(std::size_t offset, bool error, std::string text) {
    if (findings_) findings_->push_back(Finding{offset, error, std::move(text)});
  }

  // The reader's rule: white space skipped, ";" and ":" comments to the next line feed.
  std::uint8_t Next() {
    for (;;) {
      // The result 0 stands for the end of the data as well as for a zero byte; One compares pos_
      // with end_ to tell them apart.
      if (pos_ >= end_) return 0;
      const std::uint8_t c = d_[pos_++];
      if (IsSpace(c)) continue;
      if (c == ';' || c == ':') {
        SkipComment(pos_ - 1);
        continue;
      }
      return Lower(c);
    }
  }

  void SkipComment(std::size_t at) {
    int square = 0, brace = 0;
    while (pos_ < end_) {
      const std::uint8_t c = d_[pos_++];
      if (c == 10) break;
      // pos_ has already moved past c, hence the -1. The bounds are needed because a comment can
      // run on into the chunk data, for which trail_ has no entries.
      const bool trail = pos_ - 1 >= start_ && pos_ - 1 < text_end_ && trail_[pos_ - 1 - start_];
      if (!trail) {
        square += c == '[' ? 1 : c == ']' ? -1 : 0;
        brace += c == '{' ? 1 : c == '}' ? -1 : 0;
      }
    }
    // Brackets in a comment do no harm while they balance, as in "; [x]". The offset test keeps
    // comments that begin in the chunk data from being reported.
    if (findings_ && at < text_end_ && (square != 0 || brace != 0)) {
      Report(at, false,
             std::string("this comment holds ") + (square != 0 ? "square brackets" : "braces") +
                 " that do not balance; loop and block skips count them like real ones");
    }
  }

  // Peek, Take, PassOver and TakeIf work on raw bytes: unlike Next they neither skip white space
  // and comments nor lower the case, so a space in front of an expected character makes TakeIf
  // fail.
  std::uint8_t Peek() const { return pos_ < end_ ? d_[pos_] : 0; }
  std::uint8_t Take() { return pos_ < end_ ? d_[pos_++] : 0; }
  void PassOver(int n) {
    for (int i = 0; i < n && pos_ < end_; ++i) ++pos_;
  }
  bool TakeIf(std::uint8_t c) {
    if (pos_ < end_ && d_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  /// A keyword tail: bytes read raw until one differs (that one consumed). A tail cut short by
  /// the start of a value loses that character.
  void Tail(std::string_view keyword, std::string_view tail) {
    for (const char t : tail) {
      if (pos_ >= end_) return;
      const std::uint8_t c = d_[pos_++];
      if (Lower(c) != static_cast<std::uint8_t>(t)) {
        if (IsDigit(c) || c == '-' || c == '@') {
          Report(pos_ - 1, false,
                 "the keyword \"" + std::string(keyword) + "\" is cut short here: the \"" +
                     static_cast<char>(c) +
                     "\" is taken as part of it and lost from the value that follows");
        }
        return;
      }
    }
  }

  /// The characters a statement passes over unread before its values. Where one passed-over
  /// character would have begun the value ("ps255", "pcm" written "pc1", "=3,10", "pa_1,..."),
  /// it is lost from it. Of two passed-over characters ("e", "pm"), filler such as "e00 1,2" is
  /// usual: there only a last one that a value goes on behind ("e12,3") counts. `value_marks`
  /// are the characters other than digits and "-" that begin a value here.
  void PassOverBefore(std::string_view keyword, int n, std::string_view value_marks) {
    const std::size_t first = pos_;
    PassOver(n);
    if (pos_ - first != std::size_t(n)) return;
    const std::uint8_t last = d_[pos_ - 1];
    const bool starts_value =
        IsDigit(last) || last == '-' ||
        (last != 0 && value_marks.find(static_cast<char>(last)) != std::string_view::npos);
    const std::uint8_t next = pos_ < end_ ? d_[pos_] : 0;
    if (starts_value && (n == 1 || IsDigit(next) || next == ',')) {
      Report(pos_ - 1, false,
             "the keyword \"" + std::string(keyword) + "\" is cut short here: the \"" +
                 static_cast<char>(last) +
                 "\" is passed over unread and lost from the value that follows (write a space "
                 "or the whole keyword before it)");
    }
  }

  /// The number literal rule: a digit followed by "." is that digit; otherwise strtol's
  /// saturating decimal with leading white space and a sign. `read` tells whether digits came.
  std::int32_t Literal(bool* read = nullptr) {
    const std::size_t at = pos_;
    const std::int32_t v = NumberLiteral(d_, end_, pos_, read);
    if (pos_ == at + 1 && pos_ < end_ && d_[pos_] == '.') dot_after_digit_ = pos_;
    return v;
  }

  Term Value() {
    Term t;
    const std::uint8_t sel = Next();
    // Next has already moved on, so the character stands one back. The test covers empty data,
    // where pos_ is still 0.
    t.at = pos_ > 0 ? pos_ - 1 : 0;
    switch (sel) {
      // Only the cursor movement matters here. literal stays false, because the value is not known
      // from the text, and the number checks then leave the term alone.
      case '@':
        TakeIf('@');
        Literal();
        if (TakeIf('*')) Literal();
        if (TakeIf('+')) Literal();
        break;
      case 'k':
        t.progress = true;
        // Take reads raw bytes, so a space ends the list, while any lowercase letter or digit
        // extends it. An "F" needs a digit behind it; another byte there ends the list and stays
        // consumed, whereas a byte that fits nowhere is given back.
        for (;;) {
          const std::size_t before = pos_;
          const std::uint8_t c = Take();
          if (c == 'S' || c == 'R' || c == 'T' || c == 'A' || (c >= 'a' && c <= 'z') || IsDigit(c))
            continue;
          if (c == 'F') {
            if (!IsDigit(Take())) break;
            continue;
          }
          pos_ = before;  // not a designator: left for what follows
          break;
        }
        break;
      case 'o':
        if (TakeIf('2')) {
          Next();
        } else {
          Next();
          if (IsLetter(Peek())) ++pos_;
        }
        break;
      case 'p':
      case 't':
        t.progress = true;
        break;
      case 'r':
        Literal();
        break;
      default:
        if (IsDigit(sel) || sel == '-') {
          // Steps back because Literal has to see the first digit or the sign itself.
          --pos_;
          bool read = false;
          t.value = Literal(&read);
          t.literal = read;
          // Values are held to 16 bits: 40000 counts as 32767 in the checks that follow.
          t.value = std::clamp(t.value, -32768, 32767);
        } else {
          // The character has been consumed although it is no value. At the end of the data, or on
          // a zero byte, nothing is reported from here.
          t.none = true;
          if (sel != 0) {
            Report(pos_ - 1, false,
                   "\"" + Excerpt(pos_ - 1, pos_) + "\" is no value here; it reads as 0");
          }
        }
    }
    return t;
  }

  /// A condition: the operator (read by the reader's rule), then two values.
  bool Condition(Statement& s) {
    const std::uint8_t op = Next();
    if (!IsComparison(op)) return false;
    // Only ">" and "<" take a "=" as part of the operator. After "=" or "!" the next byte already
    // belongs to the first value.
    if (op == '>' || op == '<') TakeIf('=');
    Values(s, 1);
    PassOver(1);
    Values(s, 1);
    return true;
  }

  /// `count` values with one passed-over separator between them.
  void Values(Statement& s, int count) {
    for (int i = 0; i < count; ++i) {
      // The separator is passed over unseen, whatever it is, so "1,2" and "1 2" both read as 1 and
      // 2.
      if (i > 0) PassOver(1);
      s.progress |= Value().progress;
    }
  }

  // Like Values with a count of 1, but hands the term back so that its number can be checked.
  Term Counted(Statement& s) {
    const Term t = Value();
    s.progress |= t.progress;
    return t;
  }

  void EarlyEnd(Statement& s, std::string_view first, std::string_view expected) {
    s.id = kNoStatement;
    s.reported = true;
    Report(s.start, true,
           "\"" + Excerpt(s.start, pos_) + "\" is no statement: after \"" + std::string(first) +
               "\" the reader expects " + std::string(expected) + ", and skips what it read");
  }

  void CheckResource(const Term& t, std::uint32_t count, const char* what) {
    const std::size_t at = t.at;
    // Only a plain number in a file whose contents are known can be judged. Numbers start at 0, so
    // a count of 5 admits 0 to 4.
    if (!contents_.known || !t.literal) return;
    if (t.value < 0 || static_cast<std::uint32_t>(t.value) >= count) {
      Report(at, true,
             std::string(what) + " " + std::to_string(t.value) + " is not in the file (it holds " +
                 std::to_string(count) + ")");
    }
  }

  void CheckTarget(const Term& t) {
    if (!t.literal) return;
    // Kept for later, because a label may be defined further down the text than the jump that uses
    // it.
    targets_.push_back({t.at, t.value});
  }

 public:
  struct Target {
    std::size_t at;
    std::int32_t label;
  };
  std::vector<Target> targets_;

  std::string Excerpt(std::size_t from, std::size_t to) const {
    // Cuts the excerpt at the end of the data and at 24 bytes, so a long run of skipped characters
    // does not flood the message.
    to = std::min({to, end_, from + kMaxExcerptBytes});
    std::string text = ShiftJisToUtf8(d_ + from, to - from).utf8;
    std::string shown;
    // Line breaks, tabs and zero bytes are written as escapes, which keeps a finding on one output
    // line.
    for (char c : text) {
      if (c == '\n')
        shown += "\\n";
      else if (c == '\r')
        shown += "\\r";
      else if (c == '\t')
        shown += "\\t";
      else if (c == '\0')
        shown += "\\0";
      else
        shown += c;
    }
    return shown;
  }

  Statement One() {
    Statement s;
    std::uint8_t c = Next();
    s.start = c == 0 && pos_ >= end_ ? pos_ : pos_ - 1;
    if (c == 0 && pos_ >= end_) {
      s.end = pos_;
      s.id = kNoStatement;
      return s;
    }
    // The selector characters, down the table's selector tree.
    std::size_t node = 0;
    std::size_t behind = pos_;
    std::size_t r = SelectorTree::kNoRow;
    for (;;) {
      const std::uint8_t entry = kSelectorTree.next[node][c];
      if ((entry & SelectorTree::kNodeBit) != 0) {
        node = entry & ~SelectorTree::kNodeBit;
        behind = pos_;
        c = Next();
        continue;
      }
      if (entry != 0) {
        r = entry - 1;
      } else if (kSelectorTree.fallback[node] != SelectorTree::kNoRow) {
        pos_ = behind;  // the character is given back
        r = kSelectorTree.fallback[node];
      } else if (node == 0) {
        s.id = kNoStatement;
        s.idiom = s.start == dot_after_digit_;
      } else {
        const std::string_view prefix = kSelectorTree.prefix[node];
        EarlyEnd(s, prefix, ExpectedBehind(prefix));
      }
      break;
    }
    if (r == SelectorTree::kNoRow) {
      s.end = pos_;
      return s;
    }
    const StatementRow* row = &kStatementTable[r];
    if (!row->tail.empty()) Tail(row->keyword, row->tail);
    if (row->passed_over != 0) {
      if (row->form != OperandForm::kNone) {
        PassOverBefore(row->keyword, row->passed_over, row->value_marks);
      } else {
        PassOver(row->passed_over);
      }
    }
    if (row->raw != 0 && TakeIf(row->raw) != row->raw_present) {
      row = &kStatementTable[RawPartnerOf(r)];
    }
    s.id = row->id;
    // Waits, and statements that leave (the loop checks look for one of these inside a loop).
    s.progress = s.id == StatementId::kJump || s.id == StatementId::kCall ||
                 s.id == StatementId::kReturn || s.id == StatementId::kHalt ||
                 s.id == StatementId::kWaitChannels || s.id == StatementId::kTimedWait;
    Operands(s, *row);
    s.end = pos_;
    return s;
  }

  /// "2" or "4", as a message lists characters.
  static std::string Listed(std::string_view chars) {
    std::string text;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (i > 0) text += i + 1 == chars.size() ? " or " : ", ";
      text += '"';
      text += chars[i];
      text += '"';
    }
    return text;
  }

  /// A statement's operands, by its row's written form.
  void Operands(Statement& s, const StatementRow& row) {
    switch (row.form) {
      case OperandForm::kNone:
        break;
      case OperandForm::kLabel:
        Literal();
        break;
      case OperandForm::kValues:
        for (int i = 0; i < row.values; ++i) {
          if (i > 0) PassOver(1);
          const Term t = Counted(s);
          if (i > 0) continue;
          if (row.first == ValueKind::kImage) CheckResource(t, contents_.images, "image");
          if (row.first == ValueKind::kPalette) CheckResource(t, contents_.palettes, "palette");
          if (row.first == ValueKind::kSound) CheckResource(t, contents_.sounds, "sound");
        }
        if (row.end_mark != 0 && TakeIf(row.end_mark)) break;
        for (int i = 0; i < row.optional; ++i) {
          if (!TakeIf(',')) break;
          Values(s, 1);
          if (row.end_mark != 0 && TakeIf(row.end_mark)) break;
        }
        break;
      case OperandForm::kMode: {
        const std::uint8_t mode = Next();
        if (mode == 0 || row.modes.find(static_cast<char>(mode)) == std::string_view::npos)
          EarlyEnd(s, row.keyword, Listed(row.modes));
        break;
      }
      case OperandForm::kLoopOpen:
        if (IsDigit(Peek())) {
          Literal();
        } else if (IsComparison(Peek())) {
          s.conditional = true;
          Condition(s);
        } else {
          s.repeat = true;
        }
        break;
      case OperandForm::kLoopClose:
        if (IsComparison(Peek())) {
          s.conditional = true;
          Condition(s);
        }
        break;
      case OperandForm::kCondition:
        Condition(s);
        break;
      case OperandForm::kBlockEnd:
        if (Peek() == 'e') {
          s.repeat = true;  // an else part follows
          Tail("else{", "else{");
        }
        break;
      case OperandForm::kJump:
      case OperandForm::kCall:
        if (IsComparison(Peek())) {
          s.conditional = true;
          Condition(s);
          if (row.form == OperandForm::kJump) TakeIf(',');
        }
        CheckTarget(Counted(s));
        break;
      case OperandForm::kTimedWait:
      case OperandForm::kResetTimer: {
        bool reset = row.form == OperandForm::kResetTimer;
        if (!reset) {
          Values(s, 1);
          reset = pos_ < end_ && Lower(d_[pos_]) == 'c';
          if (reset) ++pos_;
        }
        while (reset) {
          if (pos_ >= end_ || IsSpace(d_[pos_])) break;
          s.progress = true;
          Values(s, 1);
          reset = pos_ < end_ && Lower(d_[pos_]) == 'c';
          if (reset) ++pos_;
        }
        break;
      }
    }
  }

 private:
  const std::uint8_t* d_;
  std::size_t end_;
  std::size_t text_end_;
  std::size_t start_;
  std::size_t pos_ = 0;
  const FileContents& contents_;
  std::vector<Finding>* findings_;
  std::vector<bool> trail_;                 // second bytes of double-byte characters
  std::size_t dot_after_digit_ = SIZE_MAX;  // where a one-digit literal left the cursor
};

/// One label found by the loader's scan.
struct LabelDef {
  std::size_t at;  // the "#"
  std::int32_t number;
};

/// The loader's label scan: every "#" the reader's rule meets from the script's start up to the
/// first zero byte or the end of the file defines the label of the number behind it.
std::vector<LabelDef> ScanLabels(const ScriptView& view) {
  std::vector<LabelDef> labels;
  const std::uint8_t* d = view.data;
  std::size_t p = view.script_start;
  const std::size_t end = view.size;
  for (;;) {
    // The reader's rule, as in the statement walk.
    std::uint8_t c = 0;
    bool at_end = true;
    while (p < end) {
      c = d[p++];
      if (IsSpace(c)) continue;
      if (c == ';' || c == ':') {
        while (p < end && d[p++] != 10) {
        }
        continue;
      }
      at_end = false;
      break;
    }
    if (at_end || c == 0) break;
    if (c != '#') continue;
    const std::size_t at = p - 1;
    const std::int32_t n = NumberLiteral(d, end, p);
    labels.push_back({at, n});
  }
  return labels;
}

}  // namespace

std::vector<Finding> CheckScript(const ScriptView& view, const FileContents& contents) {
  std::vector<Finding> findings;
  const std::size_t text_end = std::min(view.text_end, view.size);
  Walker walker(view, contents, &findings);
  const std::vector<Statement> statements = walker.Walk();
  // The lines are indexed (a pass over the text and the chunks behind it) only for a finding
  // that names one.
  std::optional<LineIndex> lines;
  auto line_of = [&](std::size_t offset) {
    if (!lines) lines.emplace(view.data, view.size, view.script_start);
    return std::to_string(lines->At(offset).line);
  };

  // Blocks and loops in text order; loops that nothing inside can end or pace.
  std::vector<Open> open;
  std::size_t none_run_start = SIZE_MAX, none_run_end = 0;
  auto flush_none = [&] {
    if (none_run_start == SIZE_MAX) return;
    findings.push_back({none_run_start, true,
                        "\"" + walker.Excerpt(none_run_start, none_run_end) +
                            "\" is no statement; the reader skips it"});
    none_run_start = SIZE_MAX;
  };
  bool last_closes_repeat = false;
  auto pop = [&](bool closed_by_condition) {
    const Open top = open.back();
    open.pop_back();
    // A repeat loop closed by a plain "]" ends only by a jump or a halt; a conditional loop
    // also when something inside changes a variable its condition may read.
    const bool loop = top.bracket == '[' && (top.repeat || top.condition);
    const bool endless = top.repeat && !closed_by_condition;
    if (loop && !top.progress && (endless || !top.assigns)) {
      findings.push_back({top.offset, false,
                          "this loop neither waits, nor tests a key, nor halts, nor jumps out: it "
                          "spins without end"});
    }
    if (!open.empty()) {
      open.back().progress |= top.progress;
      open.back().assigns |= top.assigns;
    }
    return top;
  };
  for (const Statement& s : statements) {
    last_closes_repeat = false;
    if (s.id == kNoStatement) {
      const bool zero = view.data[s.start] == 0;
      if (zero) {
        flush_none();
        findings.push_back({s.start, true,
                            "a zero byte: the reader skips it, but it ends the label scan, so no "
                            "label behind it is found"});
      } else if (!s.idiom && !s.reported && s.end > s.start) {
        // Runs of plain characters are reported once (early ends have reported themselves).
        if (none_run_start == SIZE_MAX) none_run_start = s.start;
        none_run_end = s.end;
      }
      continue;
    }
    flush_none();
    if (!open.empty()) {
      if (s.progress) open.back().progress = true;
      if (s.id == StatementId::kArithmetic) open.back().assigns = true;
    }
    switch (s.id) {
      case StatementId::kLoopOpen:
        open.push_back({'[', s.start, s.repeat, s.conditional, s.progress, false});
        break;
      case StatementId::kBlockOpen:
        open.push_back({'{', s.start, false, false, false, false});
        break;
      case StatementId::kLoopClose:
      case StatementId::kBlockEnd: {
        const std::uint8_t want = s.id == StatementId::kLoopClose ? '[' : '{';
        const char* closer = s.id == StatementId::kLoopClose ? "]" : "}";
        if (open.empty()) {
          findings.push_back({s.start, true,
                              std::string("\"") + closer + "\" closes nothing: no \"" +
                                  static_cast<char>(want) + "\" is open here"});
        } else {
          if (open.back().bracket != want) {
            findings.push_back({s.start, true,
                                std::string("\"") + closer + "\" closes the \"" +
                                    static_cast<char>(open.back().bracket) + "\" of line " +
                                    line_of(open.back().offset) +
                                    "; brackets and braces must nest"});
          }
          const Open closed = pop(s.conditional);
          last_closes_repeat = s.id == StatementId::kLoopClose && closed.repeat && !s.conditional;
        }
        if (s.id == StatementId::kBlockEnd && s.repeat)
          open.push_back({'{', s.start, false, false, false, false});
        break;
      }
      default:
        break;
    }
  }
  flush_none();
  while (!open.empty()) {
    const Open top = open.back();
    findings.push_back({top.offset, true,
                        std::string("this \"") + static_cast<char>(top.bracket) +
                            "\" is never closed; a skip over it runs on to the end of the file",
                        true});
    open.pop_back();
  }

  // The end of the script.
  if (statements.empty() || statements.back().end <= text_end) {
    const Statement* last = statements.empty() ? nullptr : &statements.back();
    const bool stops =
        last && (last->id == StatementId::kHalt || last->id == StatementId::kReturn ||
                 (last->id == StatementId::kJump && !last->conditional));
    const std::size_t at = last ? last->start : view.script_start;
    if (!stops && !last_closes_repeat) {
      findings.push_back({at, true,
                          "the script can run off its end into the chunk data: its last "
                          "statement is not the halt statement (a backslash)",
                          true});
    } else if (!last || last->id != StatementId::kHalt) {
      findings.push_back(
          {at, false, "the script does not end with the halt statement (a backslash)"});
    }
  }

  // Labels: the loader's scan, then the jumps and calls that use them.
  std::map<std::int32_t, std::size_t> defined;
  for (const LabelDef& label : ScanLabels(view)) {
    const bool in_chunks = label.at >= text_end;
    if (label.number < 0 || label.number >= static_cast<std::int32_t>(kMaxLabels)) {
      findings.push_back({label.at, true,
                          "label " + std::to_string(label.number) +
                              " lies outside 0 to 1023; the loader ignores it"});
      continue;
    }
    if (in_chunks) {
      findings.push_back({label.at, false,
                          "a \"#\" byte in the chunk data defines label " +
                              std::to_string(label.number) +
                              " (the label scan reads on past the script)",
                          true});
    } else if (label.number >= kReachableLabels) {
      findings.push_back({label.at, false,
                          "label " + std::to_string(label.number) +
                              " cannot be reached: jumps and calls reach labels 0 to 255"});
    }
    const auto it = defined.find(label.number);
    if (it != defined.end()) {
      findings.push_back({label.at, false,
                          "label " + std::to_string(label.number) +
                              " is defined again (first on line " + line_of(it->second) +
                              "); jumps go to this later one"});
      it->second = label.at;
    } else {
      defined[label.number] = label.at;
    }
  }
  for (const Walker::Target& t : walker.targets_) {
    const std::int32_t reached = std::clamp(t.label, 0, kReachableLabels - 1);
    if (reached != t.label) {
      findings.push_back({t.at, false,
                          "jumps and calls reach labels 0 to 255: " + std::to_string(t.label) +
                              " is taken as " + std::to_string(reached)});
    }
    if (defined.find(reached) == defined.end()) {
      findings.push_back({t.at, true,
                          "label " + std::to_string(reached) + " is not defined (no \"#" +
                              std::to_string(reached) + "\" in the file)"});
    }
  }

  // Double-byte characters whose second byte the skips count as a bracket or brace.
  for (std::size_t p = view.script_start; p + 1 < text_end; ++p) {
    if (IsShiftJisLeadByte(view.data[p]) && IsShiftJisTrailByte(view.data[p + 1])) {
      if (IsBracket(view.data[p + 1])) {
        findings.push_back({p, false,
                            "the second byte of \"" + walker.Excerpt(p, p + 2) + "\" is \"" +
                                static_cast<char>(view.data[p + 1]) +
                                "\", which loop and block skips count like a real one"});
      }
      ++p;
    }
  }

  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
  return findings;
}

bool EndsWithHalt(std::string_view script) {
  ScriptView view;
  view.data = reinterpret_cast<const std::uint8_t*>(script.data());
  view.size = script.size();
  view.text_end = script.size();
  const FileContents unknown{};  // the walker keeps a reference: it must outlive the walk
  Walker walker(view, unknown, nullptr);
  const std::vector<Statement> statements = walker.Walk();
  return !statements.empty() && statements.back().id == StatementId::kHalt;
}

LineIndex::LineIndex(const std::uint8_t* data, std::size_t size, std::size_t start)
    : data_(data), size_(size), start_(start) {
  line_starts_.push_back(start);
  std::size_t column = 1;
  for (std::size_t p = start; p < size;) {
    if (p - start >= marks_.size() * kMarkBytes) marks_.push_back({p, column});
    if (data[p] == 10 || data[p] == 13) {
      p += data[p] == 13 && p + 1 < size && data[p + 1] == 10 ? 2 : 1;
      line_starts_.push_back(p);
      column = 1;
    } else {
      p += CharacterBytes(p, size);
      ++column;
    }
  }
}

std::size_t LineIndex::CharacterBytes(std::size_t p, std::size_t end) const {
  // A lead byte pairs with the byte behind it, but never with a line break.
  const bool pair =
      IsShiftJisLeadByte(data_[p]) && p + 1 < end && data_[p + 1] != 10 && data_[p + 1] != 13;
  return pair ? 2 : 1;
}

LineIndex::Position LineIndex::At(std::size_t offset) const {
  offset = std::min(offset, size_);
  if (offset < start_) return {0, 0};
  const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) - 1;
  const std::size_t line = static_cast<std::size_t>(it - line_starts_.begin()) + 1;
  // Count from the nearest known character boundary of this line: its start, the mark left
  // every kMarkBytes, or where the last answer stopped.
  std::size_t p = *it;
  std::size_t column = 1;
  const auto mark = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                     [](std::size_t o, const Mark& m) { return o < m.pos; });
  if (mark != marks_.begin() && std::prev(mark)->pos >= p) {
    p = std::prev(mark)->pos;
    column = std::prev(mark)->column;
  }
  if (last_line_ == line && last_offset_ <= offset && last_offset_ >= p) {
    p = last_offset_;
    column = last_column_;
  }
  while (p < offset) {
    const std::size_t bytes = CharacterBytes(p, size_);
    if (p + bytes > offset) break;  // the offset is inside this character's second byte
    p += bytes;
    ++column;
  }
  last_line_ = line;
  last_offset_ = p;
  last_column_ = column;
  return {line, p < offset ? column + 1 : column};
}

ScriptView ScriptViewOf(const WorkArea& wa) {
  ScriptView view;
  view.data = wa.file.script_text.get();
  view.size = wa.file.script_length;
  view.script_start = std::min<std::size_t>(wa.file.script_start, view.size);
  view.text_end = std::min<std::size_t>(wa.file.chunk_start, view.size);
  return view;
}

FileContents ContentsOf(const WorkArea& wa) {
  FileContents contents;
  contents.known = true;
  contents.images = wa.graphics.images.image_count;
  contents.palettes = wa.graphics.palettes.palette_count;
  contents.sounds = static_cast<std::uint32_t>(wa.sound.last_sound + 1);
  return contents;
}

}  // namespace tolp::tool
