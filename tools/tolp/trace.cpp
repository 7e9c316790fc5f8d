// `tolp trace`: steps a presentation on the virtual clock and prints each statement as it runs,
// with what it changed and how long it waited; passes that repeat identically are folded.
#include "tools/tolp/trace.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/runtime/interpreter.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/reader.h"
#include "engine/sound/mixer.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/script_options.h"
#include "tools/tolp/shift_jis.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {

const char kTraceColumnsHelp[] =
    "Each line: the time in seconds (2 decimals) when the statement began, its offset in the file "
    "(hexadecimal), LINE:COLUMN in the script (lines as the reader counts them, CR LF one line "
    "end; columns in characters from 1), the statement's text, what it changed (@N=value for a "
    "variable, draw_page, shown_page, palette, chN for a channel started or stopped) and, for a "
    "statement that waited, [wait KIND S s] (KIND: time, channels, halt). A line that repeats "
    "with the lines around it identically ends in xN.";

namespace {

constexpr std::int64_t kMicros = 1000000;
constexpr std::int64_t kSliceMicros = 10000;
constexpr std::size_t kTextLimit = 60;
constexpr std::size_t kLongestBlock = 16;

// What a statement leaves that the trace reports.
struct State {
  std::array<std::int32_t, kVariableCount> variables{};
  std::int32_t draw_page = 0;
  std::int32_t shown_page = 0;
  graphics::Palette palette{};
  std::array<sound::Channel, sound::kChannelCount> channels{};
};

State Take(const WorkArea& wa) {
  State s;
  s.variables = wa.interp.variables;
  s.draw_page = wa.graphics.pages.draw_page;
  s.shown_page = wa.graphics.pages.shown_page;
  s.palette = wa.graphics.palettes.palette;
  s.channels = sound::ChannelSnapshot(wa.mixer);
  return s;
}

struct Line {
  std::int64_t t_us = 0;
  std::uint64_t offset = 0;
  int line = 0;
  int column = 0;
  std::string text;
  std::vector<std::pair<std::string, nlohmann::json>> changes;
  std::string wait_kind;  // empty: none
  double wait_seconds = 0;

  // Lines are the same pass when all but the time agree.
  bool SameAs(const Line& o) const {
    return offset == o.offset && text == o.text && changes == o.changes &&
           wait_kind == o.wait_kind && std::fabs(wait_seconds - o.wait_seconds) < 1e-9;
  }
};

// Line and column of every script offset: lines as the reader counts them (CR, LF and CR LF end
// a line), columns in characters (a Shift-JIS pair is one), both from 1, counted from the start
// of the script.
class Positions {
 public:
  explicit Positions(const WorkArea& wa)
      : data_(wa.file.script_text.get()),
        size_(wa.file.script_length),
        start_(wa.file.script_start),
        pos_(start_) {}

  std::pair<int, int> At(std::uint64_t offset) {
    if (offset < pos_) {
      pos_ = start_;
      line_ = 1;
      column_ = 1;
    }
    while (pos_ < offset && pos_ < size_) {
      const std::uint8_t c = data_[pos_];
      if (c == '\r' || c == '\n') {
        pos_ += (c == '\r' && pos_ + 1 < size_ && data_[pos_ + 1] == '\n') ? 2 : 1;
        ++line_;
        column_ = 1;
        continue;
      }
      const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
      pos_ += lead && pos_ + 1 < size_ ? 2 : 1;
      ++column_;
    }
    return {line_, column_};
  }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t start_;
  std::uint64_t pos_;
  int line_ = 1;
  int column_ = 1;
};

// Where the statement that the reader meets from `pos` on begins: past white space and comments
// (";" or ":" up to and including the next line feed), as the reader skips them.
std::uint64_t StatementStart(const WorkArea& wa, std::uint64_t pos) {
  const std::uint8_t* d = wa.file.script_text.get();
  const std::uint64_t n = wa.file.script_length;
  while (pos < n) {
    if (IsScriptSpace(d[pos])) {
      ++pos;
    } else if (d[pos] == ';' || d[pos] == ':') {
      while (pos < n && d[pos] != '\n') ++pos;
      if (pos < n) ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// Where the statement's text ends: where the reader left it when that lies ahead on the same
// line, otherwise (a jump, a loop's end, a block skipped) at the next white space.
std::uint64_t StatementEnd(const WorkArea& wa, std::uint64_t begin, std::uint64_t cursor) {
  const std::uint8_t* d = wa.file.script_text.get();
  const std::uint64_t n = wa.file.script_length;
  std::uint64_t line_end = begin;
  while (line_end < n && d[line_end] != '\n' && d[line_end] != '\r') ++line_end;
  if (cursor > begin && cursor <= line_end) return cursor;
  std::uint64_t end = begin + 1;
  while (end < line_end && !IsScriptSpace(d[end])) ++end;
  return std::min(end, n);
}

// The statement's bytes as one line of UTF-8: white space runs become one space, cut to a limit.
std::string StatementText(const WorkArea& wa, std::uint64_t from, std::uint64_t to) {
  to = std::min<std::uint64_t>(to, wa.file.script_length);
  if (from >= to) return "";
  const ShiftJisConversion utf8 = ShiftJisToUtf8(wa.file.script_text.get() + from, to - from);
  std::string text;
  bool space = false;
  for (const char c : utf8.utf8) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      space = !text.empty();
      continue;
    }
    if (space) text += ' ';
    space = false;
    text += c;
  }
  if (text.size() > kTextLimit) {
    std::size_t cut = kTextLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

std::vector<std::pair<std::string, nlohmann::json>> Changes(const State& a, const State& b) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  for (int i = 0; i < kVariableCount; ++i) {
    if (a.variables[static_cast<std::size_t>(i)] != b.variables[static_cast<std::size_t>(i)]) {
      out.emplace_back("@" + std::to_string(i), b.variables[static_cast<std::size_t>(i)]);
    }
  }
  if (a.draw_page != b.draw_page) out.emplace_back("draw_page", b.draw_page);
  if (a.shown_page != b.shown_page) out.emplace_back("shown_page", b.shown_page);
  std::string entries;
  for (int i = 0; i < graphics::kPaletteSize; ++i) {
    const auto& x = a.palette[static_cast<std::size_t>(i)];
    const auto& y = b.palette[static_cast<std::size_t>(i)];
    if (x.red != y.red || x.green != y.green || x.blue != y.blue) {
      if (!entries.empty()) entries += ',';
      entries += std::to_string(i);
    }
  }
  if (!entries.empty()) out.emplace_back("palette", entries);
  for (int c = 0; c < sound::kChannelCount; ++c) {
    const sound::Channel& x = a.channels[static_cast<std::size_t>(c)];
    const sound::Channel& y = b.channels[static_cast<std::size_t>(c)];
    const bool started = y.active && (!x.active || x.sound != y.sound || y.position < x.position);
    if (started) {
      out.emplace_back("ch" + std::to_string(c),
                       "sound " + std::to_string(y.sound) + (y.loop ? " looping" : ""));
    } else if (x.active && !y.active) {
      out.emplace_back("ch" + std::to_string(c), "stopped");
    }
  }
  return out;
}

// Prints lines, folding a block of up to 16 lines that repeats identically into one pass with
// its count.
class Printer {
 public:
  Printer(bool json, std::uint64_t max_lines) : json_(json), max_lines_(max_lines) {}

  bool full() const { return printed_ >= max_lines_; }

  void Add(Line line) {
    if (repeat_ > 0) {
      if (line.SameAs(block_[match_])) {
        if (++match_ == block_.size()) {
          match_ = 0;
          ++repeat_;
        }
        return;
      }
      EndBlock();
    }
    window_.push_back(std::move(line));
    for (std::size_t k = 1; k <= kLongestBlock && 2 * k <= window_.size(); ++k) {
      const std::size_t n = window_.size();
      bool same = true;
      for (std::size_t i = 0; i < k && same; ++i)
        same = window_[n - 2 * k + i].SameAs(window_[n - k + i]);
      if (!same) continue;
      for (std::size_t i = 0; i + 2 * k < n; ++i) Print(window_[i], 1);
      block_.assign(window_.begin() + static_cast<std::ptrdiff_t>(n - 2 * k),
                    window_.begin() + static_cast<std::ptrdiff_t>(n - k));
      window_.clear();
      repeat_ = 2;
      match_ = 0;
      return;
    }
    if (window_.size() > 2 * kLongestBlock) {
      Print(window_.front(), 1);
      window_.erase(window_.begin());
    }
  }

  void Finish() {
    if (repeat_ > 0) EndBlock();
    for (const Line& l : window_) Print(l, 1);
    window_.clear();
  }

 private:
  void EndBlock() {
    for (const Line& l : block_) Print(l, repeat_);
    // The lines that began another pass before the run broke.
    std::vector<Line> partial(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(match_));
    repeat_ = 0;
    match_ = 0;
    block_.clear();
    for (Line& l : partial) window_.push_back(std::move(l));
  }

  void Print(const Line& l, std::uint64_t repeat) {
    if (full()) return;
    ++printed_;
    if (json_) {
      nlohmann::ordered_json j;
      j["t"] = std::round(static_cast<double>(l.t_us) / 10000.0) / 100.0;
      j["offset"] = l.offset;
      j["line"] = l.line;
      j["column"] = l.column;
      j["text"] = l.text;
      nlohmann::ordered_json changes = nlohmann::ordered_json::object();
      for (const auto& [name, value] : l.changes) changes[name] = value;
      j["changes"] = changes;
      if (l.wait_kind.empty()) {
        j["wait"] = nullptr;
      } else {
        j["wait"] = {{"kind", l.wait_kind}, {"seconds", std::round(l.wait_seconds * 100) / 100}};
      }
      if (repeat > 1) j["repeat"] = repeat;
      std::puts(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      return;
    }
    std::string changes;
    for (const auto& [name, value] : l.changes) {
      changes += ' ';
      changes += name + '=' + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    std::string wait;
    if (!l.wait_kind.empty()) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, " [wait %s %.2f s]", l.wait_kind.c_str(),
                    l.wait_seconds);
      wait = buffer;
    }
    std::string times;
    if (repeat > 1) times = " x" + std::to_string(repeat);
    std::printf("%8.2f  %08" PRIx64 "  %d:%d  %s%s%s%s\n", static_cast<double>(l.t_us) / kMicros,
                l.offset, l.line, l.column, l.text.c_str(), changes.c_str(), wait.c_str(),
                times.c_str());
  }

  bool json_;
  std::uint64_t max_lines_;
  std::uint64_t printed_ = 0;
  std::vector<Line> window_;
  std::vector<Line> block_;
  std::uint64_t repeat_ = 0;
  std::size_t match_ = 0;
};

const char* WaitKindName(WaitKind kind) {
  switch (kind) {
    case WaitKind::kTimer:
      return "time";
    case WaitKind::kChannels:
      return "channels";
    default:
      return "";
  }
}

}  // namespace

int RunTrace(const TraceOptions& options) {
  std::unique_ptr<WorkArea> prepared;
  if (const int code = LoadForTool(options.file, prepared); code != kExitOk) return code;
  const ScriptOptionTable script_options(options.script_options);
  Playback::Settings settings;
  settings.options = script_options.table();
  Playback playback(settings);
  for (const KeyPress& k : options.keys) {
    playback.ScheduleKey(KeyEvent{k.at_us, k.hold_us, k.virtual_key, k.character});
  }
  playback.Adopt(std::move(prepared));
  WorkArea& wa = playback.work_area();

  const std::int64_t from_us = options.from ? std::llround(*options.from * kMicros) : 0;
  const std::int64_t limit_us = std::llround(options.until.value_or(kMaxRenderSeconds) * kMicros);
  Positions positions(wa);
  Printer printer(options.json, options.max_lines);

  // The statement under way: where it began, when, the state before it and its wait.
  bool open = false;
  Line current;
  State before;
  std::int64_t wait_began_us = -1;
  WaitKind wait_kind = WaitKind::kNone;
  State pre_step;
  const auto close = [&] {
    current.text = StatementText(wa, current.offset,
                                 StatementEnd(wa, current.offset, wa.interp.script_cursor));
    current.changes = Changes(before, Take(wa));
    if (wait_began_us >= 0) {
      current.wait_kind = WaitKindName(wait_kind);
      current.wait_seconds = static_cast<double>(playback.now_us() - wait_began_us) / kMicros;
    } else if (wa.interp.halted != 0) {
      current.wait_kind = "halt";  // the run ends here
    }
    if (current.t_us >= from_us) printer.Add(current);
    open = false;
    wait_began_us = -1;
  };
  playback.SetStepObserver([&](const StepResult* step) {
    if (!step) {
      if (!open) pre_step = Take(wa);
      return;
    }
    if (step->statement != kNoLabel) {
      open = true;
      current = Line{};
      current.t_us = playback.now_us();
      current.offset = StatementStart(wa, step->statement);
      std::tie(current.line, current.column) = positions.At(current.offset);
      before = pre_step;
    }
    if (!open) return;
    const bool statement_waits =
        step->kind == StepResult::kWait &&
        (step->wait.kind == WaitKind::kTimer || step->wait.kind == WaitKind::kChannels);
    if (statement_waits) {
      if (wait_began_us < 0) {
        wait_began_us = playback.now_us();
        wait_kind = step->wait.kind;
      }
      return;
    }
    close();
  });

  for (std::int64_t t = 0; t <= limit_us && !playback.ended() && !printer.full();
       t += kSliceMicros) {
    playback.AdvanceTo(std::min(t, limit_us));
  }
  if (open) close();
  printer.Finish();
  if (printer.full()) {
    Say("stopped after %" PRIu64 " lines (--max-lines)", options.max_lines);
  }
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    Say("cannot write the trace");
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
