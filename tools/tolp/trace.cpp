// `tolp trace`: steps a presentation on the virtual clock and prints each statement as it runs,
// with what it changed and how long it waited; passes that repeat identically are folded.
#include "tools/tolp/trace.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/interpreter.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/reader.h"
#include "engine/sound/mixer.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/json_text.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/run_deadline.h"
#include "tools/tolp/script_options.h"
#include "tools/tolp/shift_jis.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {

const char kTraceColumnsHelp[] =
    "Each line: the time in seconds (3 decimals) when the statement began, its offset in the file "
    "(hexadecimal), LINE:COLUMN in the script (lines as the reader counts them, CR LF one line "
    "end; columns in characters from 1), the statement's text, what it changed (@N=value for a "
    "variable, draw_page, shown_page, palette, chN for a channel started or stopped) and, for a "
    "statement that waited, [wait KIND S s] (KIND: time, channels, halt, or pause: the 10 ms "
    "pause after every 513th statement). A line that repeats with the lines around it "
    "identically ends in xN.";

namespace {

constexpr std::int64_t kMicros = 1000000;
constexpr std::int64_t kSliceMicros = 10000;
constexpr std::size_t kTextLimit = 60;
constexpr std::size_t kLongestBlock = 16;
// A statement's text is taken from at most this many of its bytes that are not white space:
// each gives at least one byte of UTF-8, so the cut at kTextLimit falls inside them.
constexpr std::size_t kTextSourceBytes = 2 * kTextLimit + 2;
// Where each statement begins, and its text, are kept for this many statements at most.
constexpr std::size_t kKeptStatements = 1u << 20;

// What a statement leaves that the trace reports.
struct State {
  std::array<std::int32_t, kVariableCount> variables{};
  std::int32_t draw_page = 0;
  std::int32_t shown_page = 0;
  graphics::Palette palette{};
  std::array<sound::Channel, sound::kChannelCount> channels{};
};

State Take(const Playback& playback) {
  State s;
  s.variables = playback.variables();
  s.draw_page = playback.draw_page();
  s.shown_page = playback.shown_page();
  s.palette = playback.palette();
  s.channels = playback.channels();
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
  bool pause = false;        // the pause after every 513th statement, not a statement
  std::vector<Line> pauses;  // the pauses that followed this line, printed after it

  // Lines are the same pass when all but the time agree.
  bool SameAs(const Line& o) const {
    // Changed values count too, so a loop that sets @1=1 and then @1=2 is not folded. Line and
    // column need no check because the offset fixes them. The tolerance only absorbs
    // floating-point error, as waits are measured in whole microseconds.
    return offset == o.offset && text == o.text && changes == o.changes &&
           wait_kind == o.wait_kind && std::fabs(wait_seconds - o.wait_seconds) < 1e-9;
  }
};

// Where the statement that the reader meets from `pos` on begins: past white space and comments
// (";" or ":" up to and including the next line feed), as the reader skips them.
std::uint64_t StatementStart(const Playback& playback, std::uint64_t pos) {
  const std::uint8_t* d = playback.script().data();
  const std::uint64_t n = playback.script().size();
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
// line, otherwise (a jump, a loop's end, a block skipped) at the next white space. Looks at no
// more than the statement's own bytes, or kTextSourceBytes of them for the second case.
std::uint64_t StatementEnd(const Playback& playback, std::uint64_t begin, std::uint64_t cursor) {
  const std::uint8_t* d = playback.script().data();
  const std::uint64_t n = playback.script().size();
  if (cursor > begin && cursor <= n && !std::memchr(d + begin, '\n', cursor - begin) &&
      !std::memchr(d + begin, '\r', cursor - begin)) {
    return cursor;
  }
  std::uint64_t end = begin + 1;
  const std::uint64_t last = std::min<std::uint64_t>(n, begin + kTextSourceBytes);
  while (end < last && !IsScriptSpace(d[end])) ++end;
  return std::min(end, n);
}

// The statement's bytes as one line of UTF-8: white space runs become one space, cut to a limit.
// White space bytes are never the second byte of a Shift-JIS pair, so the runs are found in the
// file's bytes, and only the first kTextSourceBytes others are converted.
std::string StatementText(const Playback& playback, std::uint64_t from, std::uint64_t to) {
  to = std::min<std::uint64_t>(to, playback.script().size());
  if (from >= to) return "";
  const std::uint8_t* d = playback.script().data();
  std::string source;
  bool space = false;
  bool cut = false;
  for (std::uint64_t i = from; i < to; ++i) {
    const std::uint8_t c = d[i];
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      space = !source.empty();
      continue;
    }
    if (source.size() >= kTextSourceBytes) {
      cut = true;
      break;
    }
    if (space) source += ' ';
    space = false;
    source += static_cast<char>(c);
  }
  std::string text =
      ShiftJisToUtf8(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()).utf8;
  if (text.size() > kTextLimit) {
    std::size_t at = kTextLimit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text = text.substr(0, at) + "...";
  } else if (cut) {
    text += "...";
  }
  return text;
}

std::vector<std::pair<std::string, nlohmann::json>> Changes(const State& a, const State& b) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  // Most statements change nothing: the whole tables are compared first.
  if (a.variables == b.variables && a.draw_page == b.draw_page && a.shown_page == b.shown_page &&
      std::memcmp(&a.palette, &b.palette, sizeof a.palette) == 0 &&
      std::memcmp(&a.channels, &b.channels, sizeof a.channels) == 0) {
    return out;
  }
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
    // A pause is no part of a pass: it follows the line before it, and inside a folded block
    // (whose passes are shown once) it is not shown, unless the block ends right there.
    if (line.pause) {
      if (repeat_ > 0) {
        pending_pause_.assign(1, std::move(line));
      } else {
        AddPause(std::move(line));
      }
      return;
    }
    if (repeat_ > 0) {
      if (line.SameAs(block_[match_])) {
        pending_pause_.clear();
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
    // EndBlock may put lines back into `window_`, so it has to run before the window is printed.
    if (repeat_ > 0) EndBlock();
    for (const Line& l : window_) Print(l, 1);
    window_.clear();
  }

 private:
  void AddPause(Line pause) {
    if (window_.empty()) {
      Print(pause, 1);
    } else {
      window_.back().pauses.push_back(std::move(pause));
    }
  }

  void EndBlock() {
    for (const Line& l : block_) Print(l, repeat_);
    // The lines that began another pass before the run broke.
    std::vector<Line> partial(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(match_));
    repeat_ = 0;
    match_ = 0;
    block_.clear();
    for (Line& l : partial) {
      l.pauses.clear();
      window_.push_back(std::move(l));
    }
    for (Line& pause : pending_pause_) AddPause(std::move(pause));
    pending_pause_.clear();
  }

  void Print(const Line& l, std::uint64_t repeat) {
    PrintOne(l, repeat);
    // A folded line stands for many passes: the pauses of its first one are not shown with it.
    if (repeat == 1) {
      for (const Line& pause : l.pauses) PrintOne(pause, 1);
    }
  }

  void PrintOne(const Line& l, std::uint64_t repeat) {
    if (full()) return;
    ++printed_;
    if (json_) {
      nlohmann::ordered_json j;
      j["schema"] = "tolp-trace/1";
      j["t_us"] = l.t_us;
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
      std::puts(DumpJson(j).c_str());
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
      std::snprintf(buffer, sizeof buffer, " [wait %s %.3f s]", l.wait_kind.c_str(),
                    l.wait_seconds);
      wait = buffer;
    }
    std::string times;
    if (repeat > 1) times = " x" + std::to_string(repeat);
    // A pause has no statement of its own: its line is the place where the run goes on.
    std::printf("%9.3f  %08" PRIx64 "  %d:%d  %s%s%s%s\n", static_cast<double>(l.t_us) / kMicros,
                l.offset, l.line, l.column, Printable(l.text).c_str(), changes.c_str(),
                l.text.empty() && !wait.empty() ? wait.c_str() + 1 : wait.c_str(), times.c_str());
  }

  bool json_;
  std::uint64_t max_lines_;
  std::uint64_t printed_ = 0;
  std::vector<Line> window_;
  std::vector<Line> block_;
  std::vector<Line> pending_pause_;  // a pause met between passes of the folded block
  // Complete passes seen so far: 0 while no fold is running, otherwise at least 2.
  std::uint64_t repeat_ = 0;
  std::size_t match_ = 0;
};

// Has to name the kinds the step observer treats as waits: with an empty name the line prints as
// if nothing had waited.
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
  const ScriptOptionTable script_options(options.run.script_options);
  Playback::Settings settings;
  settings.options = script_options.table();
  settings.start_of_day_us = options.run.clock_us;
  settings.pictures = false;  // the trace shows no picture: every drawing but its pixels
  Playback playback(settings);
  for (const KeyPress& k : options.run.keys) {
    playback.ScheduleKey(k.event());
  }
  playback.Adopt(std::move(prepared));

  const std::int64_t from_us = options.from ? std::llround(*options.from * kMicros) : 0;
  const std::int64_t limit_us = std::llround(options.until.value_or(kMaxRenderSeconds) * kMicros);
  const LineIndex positions(playback.script().data(), playback.script().size(),
                            playback.script_start());
  Printer printer(options.json, options.max_lines);

  // Where each statement met so far begins, and its text as last shown: a loop's statements
  // cost their lookups once, not on every pass.
  struct Known {
    std::uint64_t offset = 0;
    int line = 0, column = 0;
    std::uint64_t text_cursor = ~std::uint64_t{0};  // the reader's cursor `text` was taken at
    std::string text;
  };
  std::unordered_map<ScriptPos, Known> known;
  const auto place = [&](ScriptPos pos) -> Known& {
    auto it = known.find(pos);
    if (it != known.end()) return it->second;
    if (known.size() >= kKeptStatements) known.clear();
    Known& k = known[pos];
    k.offset = StatementStart(playback, pos);
    const LineIndex::Position at = positions.At(k.offset);
    k.line = static_cast<int>(at.line);
    k.column = static_cast<int>(at.column);
    return k;
  };

  // The statement under way: where it began, when, the state before it and its wait.
  bool open = false;
  ScriptPos statement = kNoLabel;
  Line current;
  State before;
  std::int64_t wait_began_us = -1;
  WaitKind wait_kind = WaitKind::kNone;
  std::int64_t pause_began_us = -1;
  State pre_step;
  const auto close = [&] {
    Known& k = place(statement);
    if (k.text_cursor != playback.script_cursor()) {
      k.text = StatementText(playback, k.offset,
                             StatementEnd(playback, k.offset, playback.script_cursor()));
      k.text_cursor = playback.script_cursor();
    }
    current.text = k.text;
    current.changes = Changes(before, Take(playback));
    if (wait_began_us >= 0) {
      current.wait_kind = WaitKindName(wait_kind);
      current.wait_seconds = static_cast<double>(playback.now_us() - wait_began_us) / kMicros;
    } else if (playback.halted()) {
      current.wait_kind = "halt";  // the run ends here
    }
    if (current.t_us >= from_us) printer.Add(current);
    open = false;
    wait_began_us = -1;
  };
  playback.SetStepObserver([&](const StepResult* step) {
    if (!step) {
      if (!open) pre_step = Take(playback);
      return;
    }
    if (pause_began_us >= 0) {
      // The pause after every 513th statement: a line of its own, where the run goes on.
      Line pause;
      pause.t_us = pause_began_us;
      const Known& k = place(playback.script_cursor());
      pause.offset = k.offset;
      pause.line = k.line;
      pause.column = k.column;
      pause.wait_kind = "pause";
      pause.pause = true;
      pause.wait_seconds = static_cast<double>(playback.now_us() - pause_began_us) / kMicros;
      if (pause.t_us >= from_us) printer.Add(pause);
      pause_began_us = -1;
    }
    if (step->statement != kNoLabel) {
      open = true;
      statement = step->statement;
      current = Line{};
      current.t_us = playback.now_us();
      const Known& k = place(statement);
      current.offset = k.offset;
      current.line = k.line;
      current.column = k.column;
      before = pre_step;
    }
    const bool pauses = step->kind == StepResult::kWait && step->wait.kind == WaitKind::kSleep &&
                        step->wait.sleep_for == SleepFor::kPacing;
    if (pauses) {
      if (open) close();  // the statement ends where the pause begins
      pause_began_us = playback.now_us();
      return;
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

  // --max-time as render has it: when it passes, the run's stop request ends even a statement
  // under way, and the trace ends there.
  bool timed_out = false;
  {
    const RunDeadline deadline(playback, options.run.max_time_seconds);
    for (std::int64_t t = 0; t <= limit_us && !playback.ended() && !printer.full();
         t += kSliceMicros) {
      playback.AdvanceTo(std::min(t, limit_us));
      playback.TakeAudio();  // the trace plays no sound: the mixed samples are dropped as they come
      if (deadline.passed()) {
        timed_out = true;
        break;
      }
    }
  }
  if (open && !timed_out) close();  // a statement the stop cut short is not shown
  printer.Finish();
  if (printer.full()) {
    Say("stopped after %" PRIu64 " lines (--max-lines)", options.max_lines);
  }
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    Say("cannot write the trace");
    return kExitIo;
  }
  if (timed_out) {
    const double at = static_cast<double>(std::max<std::int64_t>(0, playback.now_us())) / kMicros;
    if (options.run.allow_partial) {
      Warn("--max-time %g s of real time ran out; the trace ends at %.3f s of the presentation",
           options.run.max_time_seconds, at);
      return kExitOk;
    }
    Say("--max-time %g s of real time ran out at %.3f s of the presentation; the trace ends "
        "there (--allow-partial makes that a success)",
        options.run.max_time_seconds, at);
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
