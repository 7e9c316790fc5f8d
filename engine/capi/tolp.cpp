// The C face: a handle over one stepped playback, with the tool's description and check of the
// loaded file.
#include "engine/capi/tolp.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/kernel/beep.h"
#include "engine/kernel/error_log.h"
#include "engine/kernel/file_read.h"
#include "engine/runtime/key_press.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/session.h"
#include "engine/runtime/timeline.h"
#include "engine/runtime/work_area.h"
#ifndef TOLP_CAPI_NO_INSPECT
#include "tools/tolp/check_script.h"
#include "tools/tolp/info.h"
#include "tools/tolp/json_text.h"
#endif
#include "tools/tolp/script_options.h"

#ifndef TOLP_VERSION
#define TOLP_VERSION "0"
#endif

namespace {

// The engine's picture holds one byte for each pixel, so its byte count is also the pixel count.
// The checks below tie it to the sizes in the C header; callers size their buffers by those, and
// the copies here rely on both being equal.
constexpr std::size_t kPixels = tolp::graphics::ShownFrame::kBytes;
static_assert(kPixels == std::size_t{TOLP_WIDTH} * TOLP_HEIGHT);
// WriteRgb and tolp_frame_rgba mask each index with 15 before they look up a colour, which stays
// inside the table just because the palette has 16 entries.
static_assert(tolp::graphics::kPaletteSize == TOLP_PALETTE_SIZE);

/// The presentation's error log, kept as text instead of a file.
class TextErrorLog final : public tolp::kernel::ErrorLog {
 public:
  void Append(const char* message) override { text += message; }
  std::string text;
};

/// A beep is counted: the caller has no speaker of ours.
class CountingBeeper final : public tolp::kernel::Beeper {
 public:
  void Beep(int, int) override { ++count; }
  int count = 0;
};

/// What the check reads besides the bytes, taken from the prepared work area before the
/// playback takes it over.
struct CheckInputs {
  std::size_t script_start = 0;
  // End of the script text, taken from the work area's chunk start; BuildCheckJson marks findings
  // at or after it as lying in chunk data.
  std::size_t text_end = 0;
#ifndef TOLP_CAPI_NO_INSPECT
  tolp::tool::FileContents contents;
#endif
};

}  // namespace

// The handle owns everything its C calls return pointers to. The order of the members matters: the
// run is given the options table and the addresses of log and beeper, and members are destroyed in
// reverse order, so these three are declared before playback and outlive it.
struct tolp_playback {
  std::vector<std::uint8_t> file;  // the loaded bytes, for a restart and the check
  std::string path;                // as given to tolp_open_path
  std::unique_ptr<tolp::tool::ScriptOptionTable> options;
  std::vector<std::string> option_texts;  // what `options` was made from (sessions, timelines)
  // Noon unless a loaded session or state file brought another value. Open sets it back to noon,
  // while tolp_restart keeps it.
  std::int64_t start_of_day_us = tolp::kernel::VirtualClock::kNoon;
  TextErrorLog log;
  CountingBeeper beeper;
  std::unique_ptr<tolp::Playback> playback;
  std::string info_json;
  CheckInputs check;
  std::string check_json;
  std::string sha256;

  tolp::graphics::ShownFrame frame;
  // Red, green and blue bytes for each colour, refreshed by tolp_take_frame. Both picture
  // conversions read it, so a change here has to go with clearing rgb_current and rgba_current.
  std::uint8_t palette[TOLP_PALETTE_SIZE * 3] = {};
  // True when the last take told the caller about a change or the lack of one. While it is false
  // the next take that asks is told "changed", whatever the playback reports.
  bool frame_taken = false;
  // These two flags say whether rgb and rgba match frame and palette. The conversions run on
  // demand, and whatever replaces the picture clears both flags.
  bool rgb_current = false;
  bool rgba_current = false;
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint32_t> rgba;
  std::vector<std::int16_t> audio;
  std::vector<std::uint8_t> state;
  // Read when Start fills in the settings, so a new value takes effect with the next start and not
  // in the run under way.
  bool pictures = true;

  // The keys given since the start: scheduled, and live ones by their press and release.
  std::string name;  // the presentation's name in sessions
  // Entries stand in the order they were given, which need not be the order of their times, since
  // a key can be scheduled ahead. A hold of 0 marks a live key that is still down.
  std::vector<tolp::KeyPress> key_log;
  // The 1 added to the index keeps 0 free for "not down". Whatever removes or renumbers entries of
  // key_log has to rebuild this table as well.
  std::array<int, 256> key_held{};  // 1 + the log entry of a live key that is down, or 0
  std::string session_json;
  std::vector<std::uint8_t> state_file;

  std::string error;
  std::int64_t error_offset = -1;

  // Returns the status it was given, so a caller can fail in one return statement. Without an
  // offset the old one is replaced by -1, so a position never stays behind from an earlier
  // failure.
  int Fail(int status, std::string text, std::int64_t offset = -1) {
    error = std::move(text);
    error_offset = offset;
    return status;
  }
  // Start, RestoreState and the calls that write a session or state file clear the error. Other
  // calls that succeed leave an older text in place, so success has to be read from the status,
  // not from an empty text.
  void ClearError() {
    error.clear();
    error_offset = -1;
  }
};

// As in the playback handle, options is declared first because the timeline is given its table,
// and so the table is destroyed after the timeline.
struct tolp_timeline {
  std::unique_ptr<tolp::tool::ScriptOptionTable> options;  // the timeline's copy
  tolp::Timeline timeline;
  std::string error;

  int Fail(int status, std::string text) {
    error = std::move(text);
    return status;
  }
};

namespace {

/// The same for a timeline's calls.
template <typename Body>
int TimelineGuarded(tolp_timeline* t, Body body) {
  // With no handle there is nowhere to keep a text, so the status alone tells the failure.
  if (!t) return TOLP_ERROR_ARGUMENT;
  try {
    return static_cast<int>(body());
  } catch (const std::bad_alloc&) {
    return t->Fail(TOLP_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return t->Fail(TOLP_ERROR_ARGUMENT, e.what());
  } catch (...) {
    return t->Fail(TOLP_ERROR_ARGUMENT, "unexpected failure");
  }
}

/// Runs `body`, turning what the C++ library throws into a status: nothing unwinds into C.
template <typename Body>
int Guarded(tolp_playback* p, Body body) {
  if (!p) return TOLP_ERROR_ARGUMENT;
  try {
    // The body reports its own failures through Fail and returns the status, which passes through
    // unchanged; the handlers below deal with exceptions alone. bad_alloc is caught first because
    // it is also a std::exception and would otherwise be reported as a bad argument.
    return static_cast<int>(body());
  } catch (const std::bad_alloc&) {
    return p->Fail(TOLP_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return p->Fail(TOLP_ERROR_ARGUMENT, e.what());
  } catch (...) {
    return p->Fail(TOLP_ERROR_ARGUMENT, "unexpected failure");
  }
}

// Used as the first step of calls that need a run: it gives TOLP_OK, or sets the error text and
// gives a status the caller returns at once.
int NeedLoaded(tolp_playback* p) {
  return p->playback ? TOLP_OK : p->Fail(TOLP_ERROR_NOT_LOADED, "no presentation is loaded");
}

/// A new playback of the kept bytes from the start: prepared here, so that the description
/// and the check's inputs are taken before the playback takes the work area over.
int Start(tolp_playback* p, bool describe) {
  // The old run goes first, with everything that describes it: key log, held keys, picture flags
  // and untaken sound. If a later step fails, the handle is left with no run, so StartAs moves the
  // old one away before it calls this.
  p->playback.reset();
  p->key_log.clear();
  p->key_held.fill(0);
  p->frame_taken = false;
  p->rgb_current = p->rgba_current = false;
  p->audio.clear();

  std::unique_ptr<tolp::WorkArea> wa = tolp::CreateWorkArea();
  wa->file.file_name = p->path;
  // The work area takes its buffer over, so it gets a copy and p->file stays for later restarts.
  // An empty file still gets one byte of storage, and the copy is skipped because an empty vector
  // may have a null data pointer.
  auto data = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(1, p->file.size()));
  if (!p->file.empty()) std::memcpy(data.get(), p->file.data(), p->file.size());
  if (!tolp::PreparePresentationFromMemory(*wa, std::move(data), p->file.size())) {
    const tolp::kernel::LoadDiagnostic& d = wa->file.diagnostic;
    // A failure with a recorded reason carries its offset to tolp_last_error_offset. Running out
    // of memory is told apart from a bad file, so that a caller need not blame the file for it.
    if (d.failed && !d.reason.empty()) {
      return p->Fail(d.out_of_memory ? TOLP_ERROR_MEMORY : TOLP_ERROR_LOAD,
                     d.reason + " at offset " + std::to_string(d.offset),
                     static_cast<std::int64_t>(d.offset));
    }
    return p->Fail(TOLP_ERROR_LOAD, "not a valid presentation");
  }
#ifndef TOLP_CAPI_NO_INSPECT
  if (describe) {
    // The object `tolp info --json` prints, schema first. A file name need not be UTF-8: its
    // bytes that are not are written as U+FFFD.
    nlohmann::ordered_json info;
    info["schema"] = "tolp-info/1";
    const nlohmann::ordered_json described = tolp::tool::DescribePresentation(*wa);
    for (const auto& [key, value] : described.items()) info[key] = value;
    p->info_json = tolp::tool::DumpJson(info);
    // Both offsets are cut down to the file size, so the check never gets a range beyond the bytes
    // it reads. For a file of 1000 bytes, a chunk start of 1200 becomes 1000.
    p->check.script_start = std::min<std::size_t>(wa->file.script_start, p->file.size());
    p->check.text_end = std::min<std::size_t>(wa->file.chunk_start, p->file.size());
    p->check.contents = tolp::tool::ContentsOf(*wa);
    // An empty text makes the next tolp_check_json build the check anew from the inputs just
    // taken.
    p->check_json.clear();
  }
#else
  (void)describe;
#endif

  tolp::Playback::Settings settings;
  settings.options = p->options->table();
  settings.start_of_day_us = p->start_of_day_us;
  settings.pictures = p->pictures;
  // The run is handed addresses inside the handle, so the handle must stay where it is for as long
  // as the run lives.
  settings.platform.error_log = &p->log;
  settings.platform.beeper = &p->beeper;
  p->playback = std::make_unique<tolp::Playback>(settings);
  // The work area passes to the playback here, so whatever is needed from it has to be read above
  // this line. When the playback refuses it, the run is dropped and tolp_loaded answers 0.
  if (!p->playback->Adopt(std::move(wa))) {
    p->playback.reset();
    return p->Fail(TOLP_ERROR_LOAD, "the presentation does not start");
  }
  p->ClearError();
  return TOLP_OK;
}

int Open(tolp_playback* p, std::vector<std::uint8_t> bytes, std::string path,
         const char* const* options, std::size_t option_count) {
  // The options are copied and checked before anything in the handle changes, so a NULL among them
  // leaves the presentation loaded before still running.
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < option_count; ++i) {
    if (!options[i]) return p->Fail(TOLP_ERROR_ARGUMENT, "a script option is NULL");
    arguments.emplace_back(options[i]);
  }
  p->playback.reset();  // the old run ends before its options go
  p->info_json.clear();
  p->sha256.clear();
  p->file = std::move(bytes);
  p->path = std::move(path);
  // The part after the last slash. "shows/intro" gives "intro"; without a slash the search gives
  // npos, which wraps to 0 when 1 is added, and the whole path is kept. Bytes opened without a
  // path get an empty name.
  p->name = p->path.substr(p->path.find_last_of('/') + 1);
  // The table is made before the texts are moved into the handle on the next line; in the other
  // order it would be made from an emptied list.
  p->options = std::make_unique<tolp::tool::ScriptOptionTable>(arguments);
  p->option_texts = std::move(arguments);
  p->start_of_day_us = tolp::kernel::VirtualClock::kNoon;
  const int status = Start(p, true);
  // A file that does not start leaves neither its bytes nor its description in the handle. The
  // error set by Start stays for the caller to read.
  if (status != TOLP_OK) {
    p->file.clear();
    p->info_json.clear();
  }
  return status;
}

#ifndef TOLP_CAPI_NO_INSPECT
// Runs the check over the kept bytes and writes its findings as a JSON array. The view points into
// p->file without copying, so the file must not change during the call. Having no findings gives
// an empty array, whose text is not empty, so this result too is kept and not built again.
void BuildCheckJson(tolp_playback* p) {
  tolp::tool::ScriptView view;
  view.data = p->file.data();
  view.size = p->file.size();
  view.script_start = p->check.script_start;
  view.text_end = p->check.text_end;
  const std::vector<tolp::tool::Finding> findings =
      tolp::tool::CheckScript(view, p->check.contents);
  // Lines are found from the start of the script, the same place the check starts from, so that
  // the offsets of the findings can be turned into line and column.
  const tolp::tool::LineIndex lines(p->file.data(), p->file.size(), view.script_start);
  auto out = nlohmann::ordered_json::array();
  for (const tolp::tool::Finding& f : findings) {
    const tolp::tool::LineIndex::Position at = lines.At(f.offset);
    out.push_back({{"line", at.line},
                   {"column", at.column},
                   {"offset", f.offset},
                   {"severity", f.error ? "error" : "warning"},
                   {"message", f.text},
                   {"in_chunk_data", f.offset >= view.text_end}});
  }
  p->check_json = tolp::tool::DumpJson(out);
}
#endif

// ---- Save states: the playback's own (engine/runtime/save_state.h).
constexpr bool kHaveSaveStates = true;

int SaveState(tolp_playback* p) {
  // The bytes stay in the handle because tolp_save_state returns a pointer to them; the next save
  // replaces them. An empty result is how the playback says that it cannot save.
  p->state = p->playback->SaveState();
  if (p->state.empty()) return p->Fail(TOLP_ERROR_STATE, "the run cannot be saved");
  return TOLP_OK;
}

// A restored run shows its own picture: the next take copies it whole and reports a change, and
// sound mixed before the restore is not the restored run's.
int RestoreState(tolp_playback* p, const std::uint8_t* data, std::size_t size) {
  std::string why;
  // On refusal the picture flags and the sound stay as they were. Callers that started another run
  // for this state put the old one back themselves.
  if (!p->playback->RestoreState(std::span<const std::uint8_t>(data, size), &why)) {
    return p->Fail(TOLP_ERROR_STATE, why.empty() ? "the state cannot be restored" : why);
  }
  p->frame_taken = false;
  p->rgb_current = p->rgba_current = false;
  p->audio.clear();
  p->ClearError();
  return TOLP_OK;
}

// ---- Sessions and state files (engine/runtime/session.h).

/// The session of the run: the keys logged (or `keys` instead), the position now.
bool CurrentSession(tolp_playback* p, const std::vector<tolp::KeyPress>* keys,
                    tolp::Session& session) {
  session.file_name = p->name;
  session.sha256 = p->playback->file_sha256();
  session.script_options = p->option_texts;
  session.start_of_day_us = p->start_of_day_us;
  // Keys passed in replace the log and are taken exactly as given; the loop below fills in holds
  // for logged keys alone.
  session.keys = keys ? *keys : p->key_log;
  const std::int64_t now = p->playback->now_us();
  for (tolp::KeyPress& k : session.keys) {
    // A hold of 0 means that the key is still down, so the session gets the time it has been held
    // so far: pressed at 2000000 with the run at 2300000, it gets 300000. At least 1 is written,
    // since 0 would read as still down. The log itself is not changed, because session.keys is a
    // copy.
    if (!keys && k.hold_us <= 0)
      k.hold_us = std::max<std::int64_t>(1, now - k.at_us);  // still down
  }
  session.position_us = std::max<std::int64_t>(0, now);
  return true;
}

/// What a handle had before StartAs, for PutBack.
struct Undo {
  std::unique_ptr<tolp::tool::ScriptOptionTable> options;  // outlives the run that reads it
  std::unique_ptr<tolp::Playback> playback;
  std::vector<std::string> option_texts;
  std::int64_t start_of_day_us = 0;
  std::vector<tolp::KeyPress> key_log;
  std::array<int, 256> key_held{};
};

/// Starts the loaded file again with the options and start of day of `session`; the old run,
/// options and key log are given back in `undo` so that a failure after this can put them back.
int StartAs(tolp_playback* p, const tolp::Session& session, Undo& undo) {
  // The run is moved out before Start, which would otherwise destroy it. The key log and held keys
  // are copied because Start clears them, and the options move along with the run that was given
  // their table.
  undo.playback = std::move(p->playback);
  undo.options = std::move(p->options);
  undo.option_texts = p->option_texts;
  undo.start_of_day_us = p->start_of_day_us;
  undo.key_log = p->key_log;
  undo.key_held = p->key_held;
  p->options = std::make_unique<tolp::tool::ScriptOptionTable>(session.script_options);
  p->option_texts = session.script_options;
  p->start_of_day_us = session.start_of_day_us;
  // The bytes are the same, so the description and the check's inputs still hold and are not taken
  // again.
  return Start(p, false);
}

// The run is replaced first: this destroys the one StartAs made while its own options table is
// still there, and only then is that table replaced. The picture flags are cleared because the
// frame last taken may belong to the run that was dropped.
void PutBack(tolp_playback* p, Undo& undo) {
  p->playback = std::move(undo.playback);
  p->options = std::move(undo.options);
  p->option_texts = std::move(undo.option_texts);
  p->start_of_day_us = undo.start_of_day_us;
  p->key_log = std::move(undo.key_log);
  p->key_held = undo.key_held;
  p->frame_taken = false;
  p->rgb_current = p->rgba_current = false;
}

/// Logs a live key by its code at the run's time.
void LogLiveKey(tolp_playback* p, int code, bool down) {
  const std::int64_t now = std::max<std::int64_t>(0, p->playback->now_us());
  tolp::KeyEvent event;
  event.at_us = now;
  if (code < 256) {
    event.virtual_key = code;
    int& held = p->key_held[static_cast<std::size_t>(code)];
    if (!down) {
      // A release with no open entry, such as one after the log was cut, changes nothing.
      if (held > 0) {
        tolp::KeyPress& k = p->key_log[static_cast<std::size_t>(held - 1)];
        // A press and release at the same time of the run give a hold of 1, since 0 would mean
        // that the key is still down.
        k.hold_us = std::max<std::int64_t>(1, now - k.at_us);
        held = 0;
      }
      return;
    }
    if (held > 0) return;  // a repeat of a key that is down
    event.hold_us = 0;     // until it is released
  } else {
    // The 256 that marks a character code is taken off again: code 321 is character 65.
    event.character = static_cast<unsigned char>(code - 256);
  }
  tolp::KeyPress k;
  if (!tolp::KeyPressOf(event, k)) return;  // a key the session's names do not have
  p->key_log.push_back(std::move(k));
  // The size after the push is the entry's index plus 1, which is the form key_held keeps.
  if (code < 256) p->key_held[static_cast<std::size_t>(code)] = static_cast<int>(p->key_log.size());
}

/// The picture last taken as red, green, blue bytes into `out` (kPixels x 3). Two pixels at a
/// time from a table of the 256 pairs of colours, each pair one 8-byte store of which the last
/// two bytes are written again by the next store; the table and the indices are local, so the
/// stores cannot alias them.
void WriteRgb(const tolp_playback& p, std::uint8_t* out) {
  std::uint64_t pairs[256];
  for (int a = 0; a < TOLP_PALETTE_SIZE; ++a) {
    for (int b = 0; b < TOLP_PALETTE_SIZE; ++b) {
      const std::uint8_t bytes[8] = {p.palette[3 * a],
                                     p.palette[3 * a + 1],
                                     p.palette[3 * a + 2],
                                     p.palette[3 * b],
                                     p.palette[3 * b + 1],
                                     p.palette[3 * b + 2],
                                     0,
                                     0};
      // The first colour of the pair is the high part of the index: colours 2 and 5 are at 2 * 16
      // + 5 = 37. The bytes are copied in memory order, so the result does not depend on the byte
      // order of the machine.
      std::memcpy(&pairs[a * 16 + b], bytes, 8);
    }
  }
  const std::uint8_t* indices = p.frame.indices.data();
  std::size_t i = 0;
  // An 8-byte store for the last pair would run 2 bytes past the buffer. With 8 pixels and 24
  // bytes, the loop stops after i = 4, whose store covers bytes 12 to 19, and the line below
  // writes the last two pixels from byte 18 on.
  for (; i + 2 < kPixels; i += 2, out += 6) {  // the last pair is written without the spare
    std::memcpy(out, &pairs[((indices[i] & 15) << 4) | (indices[i + 1] & 15)], 8);
  }
  for (; i < kPixels; ++i, out += 3) std::memcpy(out, p.palette + 3 * (indices[i] & 15), 3);
}

// Each playback holds all of its run (channels, mixer, decoder and random state, platform
// record), so several in one process are independent.
constexpr bool kIndependentPlaybacks = true;

}  // namespace

extern "C" {

const char* tolp_version(void) { return TOLP_VERSION; }

unsigned tolp_features(void) {
  return (kHaveSaveStates ? TOLP_FEATURE_SAVE_STATE | TOLP_FEATURE_SESSIONS : 0u) |
         (kIndependentPlaybacks ? TOLP_FEATURE_INDEPENDENT : 0u);
}

// Gives null instead of throwing when there is no memory for the handle. The handle starts with
// nothing loaded and is freed with tolp_close.
tolp_playback* tolp_new(void) { return new (std::nothrow) tolp_playback; }

void tolp_close(tolp_playback* playback) {
  if (!playback) return;
  // The run ends while the whole handle is still there, since it was given pointers to the log,
  // the beeper and the options.
  playback->playback.reset();
  delete playback;
}

int tolp_open_bytes(tolp_playback* playback, const uint8_t* data, size_t size,
                    const char* const* options, size_t option_count) {
  return Guarded(playback, [&]() -> int {
    // The checks here come before Open, so a call refused by them leaves the presentation loaded
    // before as it was. Null data with size 0 passes, and is then treated as an empty file.
    if ((!data && size > 0) || (!options && option_count > 0)) {
      return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer with a size");
    }
    if (size > tolp::kernel::kMaxPresentationBytes) {
      return playback->Fail(TOLP_ERROR_LOAD, "not a presentation: larger than any presentation");
    }
    std::vector<std::uint8_t> bytes(data, data + size);
    return Open(playback, std::move(bytes), std::string(), options, option_count);
  });
}

int tolp_open_path(tolp_playback* playback, const char* path, const char* const* options,
                   size_t option_count) {
  return Guarded(playback, [&]() -> int {
    if (!path || (!options && option_count > 0)) {
      return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer");
    }
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    tolp::kernel::FileReadError error;
    if (!tolp::kernel::ReadWholeRegularFile(path, tolp::kernel::kMaxPresentationBytes, data, size,
                                            &error)) {
      // Unlike a bad argument, a file that cannot be read ends the presentation loaded before, so
      // the handle does not go on playing something other than what was asked for last.
      playback->playback.reset();
      playback->file.clear();
      playback->info_json.clear();
      // A file over the size limit could be read but cannot be a presentation, so it gets the load
      // status, as in tolp_open_bytes, and not the read status.
      if (error.failure == tolp::kernel::FileReadFailure::kTooLarge) {
        return playback->Fail(TOLP_ERROR_LOAD, "not a presentation: " + error.message);
      }
      return playback->Fail(TOLP_ERROR_IO, "cannot read: " + error.message);
    }
    std::vector<std::uint8_t> bytes(data.get(), data.get() + size);
    // Freed before Open, because Start makes another copy of the bytes for the work area.
    data.reset();
    return Open(playback, std::move(bytes), path, options, option_count);
  });
}

int tolp_restart(tolp_playback* playback) {
  return Guarded(playback, [&]() -> int {
    // The options table exists once an open has got past its argument checks; before that there is
    // no run either, and NeedLoaded reports it. A restart keeps the options and start of day,
    // including those a session brought, and empties the key log.
    if (!playback->options) return NeedLoaded(playback);
    return Start(playback, false);
  });
}

int tolp_set_pictures(tolp_playback* playback, int pictures) {
  if (!playback) return TOLP_ERROR_ARGUMENT;
  playback->pictures = pictures != 0;
  return TOLP_OK;
}

int tolp_loaded(const tolp_playback* playback) { return playback && playback->playback ? 1 : 0; }

const char* tolp_info_json(tolp_playback* playback) {
  if (!playback || !playback->playback) return nullptr;
#ifdef TOLP_CAPI_NO_INSPECT
  playback->Fail(TOLP_ERROR_NOT_SUPPORTED, "the web module leaves the description out");
  return nullptr;
#else
  // The text was made when the file was opened. Restarts keep it, and the pointer is good until
  // the next open.
  return playback->info_json.c_str();
#endif
}

const char* tolp_check_json(tolp_playback* playback) {
  if (!playback || !playback->playback) return nullptr;
#ifdef TOLP_CAPI_NO_INSPECT
  playback->Fail(TOLP_ERROR_NOT_SUPPORTED, "the web module leaves the check out");
  return nullptr;
#else
  const int status = Guarded(playback, [&]() -> int {
    // The check runs on the first request and its text is kept until another file is opened.
    if (playback->check_json.empty()) BuildCheckJson(playback);
    return TOLP_OK;
  });
  return status == TOLP_OK ? playback->check_json.c_str() : nullptr;
#endif
}

const char* tolp_sha256(tolp_playback* playback) {
  if (!playback || !playback->playback) return nullptr;
  // The sum is written out once for each opened file; Open empties the text. The high half of a
  // byte comes first, so 0xa7 becomes "a7".
  if (playback->sha256.empty()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const std::uint8_t byte : playback->playback->file_sha256()) {
      playback->sha256 += kDigits[byte >> 4];
      playback->sha256 += kDigits[byte & 15];
    }
  }
  return playback->sha256.c_str();
}

int tolp_advance(tolp_playback* playback, int64_t t_us, uint64_t max_steps, uint64_t* steps) {
  return Guarded(playback, [&]() -> int {
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    // A limit of 0 means none: it becomes the largest 64-bit count. The number of steps made is
    // written on success alone, so on an error *steps keeps what the caller had in it.
    const std::uint64_t made =
        playback->playback->AdvanceTo(t_us, max_steps == 0 ? ~std::uint64_t{0} : max_steps);
    if (steps) *steps = made;
    return TOLP_OK;
  });
}

int tolp_run_clock_to(tolp_playback* playback, int64_t t_us) {
  return Guarded(playback, [&]() -> int {
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    playback->playback->RunClockTo(t_us);
    return TOLP_OK;
  });
}

// This and the queries below accept a null or empty handle and set no error text. Times of events
// give -1 when there is no run, while counts and yes-or-no answers give 0.
int64_t tolp_now_us(const tolp_playback* playback) {
  return playback && playback->playback ? playback->playback->now_us() : 0;
}
int64_t tolp_halt_us(const tolp_playback* playback) {
  return playback && playback->playback ? playback->playback->halt_us() : -1;
}
int64_t tolp_ran_off_us(const tolp_playback* playback) {
  return playback && playback->playback ? playback->playback->ran_off_us() : -1;
}
int tolp_ended(const tolp_playback* playback) {
  return playback && playback->playback && playback->playback->ended() ? 1 : 0;
}
int64_t tolp_samples_mixed(const tolp_playback* playback) {
  return playback && playback->playback ? playback->playback->samples_mixed() : 0;
}
int64_t tolp_next_change_us(const tolp_playback* playback) {
  // Without a run the next change lies at the end of time, so a caller that takes the earliest of
  // several times is not held by this one.
  return playback && playback->playback ? playback->playback->NextChangeUs() : INT64_MAX;
}
int tolp_sounding(const tolp_playback* playback) {
  return playback && playback->playback && playback->playback->sounding() ? 1 : 0;
}

int tolp_take_frame(tolp_playback* playback, int* changed) {
  return Guarded(playback, [&]() -> int {
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    tolp_playback& p = *playback;
    // The frame is taken into the handle even when the caller does not ask about changes; the
    // palette copy and the conversion flags follow it, so the picture calls below all show the
    // frame last taken.
    const tolp::Playback::FrameChange change = p.playback->TakeFrame(p.frame);
    const auto rgb = tolp::graphics::RgbPalette(p.frame.palette);
    static_assert(sizeof(rgb) == sizeof(p.palette));
    std::memcpy(p.palette, rgb.data(), sizeof(p.palette));
    if (!changed) {
      // Nobody asks what changed: no comparison, and the next take that asks is told "changed".
      p.frame_taken = false;
      p.rgb_current = p.rgba_current = false;
      return TOLP_OK;
    }
    // The playback says what changed: no frame is compared here.
    const bool same = p.frame_taken && !change.any();
    p.frame_taken = true;
    if (!same) p.rgb_current = p.rgba_current = false;
    *changed = same ? 0 : 1;
    return TOLP_OK;
  });
}

const uint8_t* tolp_frame_indices(tolp_playback* playback) {
  return playback ? playback->frame.indices.data() : nullptr;
}

const uint8_t* tolp_frame_palette(tolp_playback* playback) {
  return playback ? playback->palette : nullptr;
}

const uint8_t* tolp_frame_rgb(tolp_playback* playback) {
  if (!playback) return nullptr;
  tolp_playback& p = *playback;
  if (!p.rgb_current) {
    try {
      // The size is the same on each call, so after the first the storage stays in place, and a
      // new conversion overwrites the picture that an earlier pointer shows. Running out of memory
      // gives null and leaves the flag unset, so a later call tries again.
      p.rgb.resize(kPixels * 3);
    } catch (...) {
      return nullptr;
    }
    WriteRgb(p, p.rgb.data());
    p.rgb_current = true;
  }
  return p.rgb.data();
}

int tolp_copy_frame_rgb(tolp_playback* playback, uint8_t* out, size_t size) {
  if (!playback) return TOLP_ERROR_ARGUMENT;
  if (!out || size < kPixels * 3) {
    return playback->Fail(TOLP_ERROR_ARGUMENT, "the buffer is smaller than a picture");
  }
  // Uses the converted picture if tolp_frame_rgb has already made it. Otherwise it converts
  // straight into the caller's buffer and leaves the flag alone, since p.rgb was not filled.
  if (playback->rgb_current) {
    std::memcpy(out, playback->rgb.data(), kPixels * 3);
  } else {
    WriteRgb(*playback, out);
  }
  return TOLP_OK;
}

const uint32_t* tolp_frame_rgba(tolp_playback* playback) {
  if (!playback) return nullptr;
  tolp_playback& p = *playback;
  if (!p.rgba_current) {
    try {
      p.rgba.resize(kPixels);
    } catch (...) {
      return nullptr;
    }
    std::uint32_t words[TOLP_PALETTE_SIZE];
    for (int i = 0; i < TOLP_PALETTE_SIZE; ++i) {
      // Red is in the lowest byte and the opaque alpha in the highest: red 1, green 2, blue 3
      // gives 0xff030201. On a little-endian machine the bytes in memory are therefore red, green,
      // blue, alpha.
      words[i] = 0xff000000u | (std::uint32_t{p.palette[3 * i + 2]} << 16) |
                 (std::uint32_t{p.palette[3 * i + 1]} << 8) | std::uint32_t{p.palette[3 * i]};
    }
    const std::uint8_t* indices = p.frame.indices.data();
    std::uint32_t* out = p.rgba.data();
    for (std::size_t i = 0; i < kPixels; ++i) out[i] = words[indices[i] & 15];
    p.rgba_current = true;
  }
  return p.rgba.data();
}

int tolp_take_audio(tolp_playback* playback, size_t* count) {
  return Guarded(playback, [&]() -> int {
    if (const int s = NeedLoaded(playback); s != TOLP_OK) {
      if (count) *count = 0;
      return s;
    }
    // Each take replaces the samples of the one before, so the pointer from tolp_audio has to be
    // fetched again after it. The count is in 16-bit values.
    playback->audio = playback->playback->TakeAudio();
    if (count) *count = playback->audio.size();
    return TOLP_OK;
  });
}

const int16_t* tolp_audio(tolp_playback* playback) {
  return playback ? playback->audio.data() : nullptr;
}

int tolp_schedule_key(tolp_playback* playback, const char* key_press) {
  return Guarded(playback, [&]() -> int {
    if (!key_press) return playback->Fail(TOLP_ERROR_ARGUMENT, "no key press");
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    tolp::KeyPress k;
    std::string why;
    if (!tolp::ParseKeyPress(key_press, k, &why)) {
      return playback->Fail(TOLP_ERROR_KEY, why);
    }
    // The event is made from the key before the key is moved into the log. A scheduled key comes
    // with its own hold, so it is not entered in key_held and a live release cannot change it.
    playback->playback->ScheduleKey(k.event());
    playback->key_log.push_back(std::move(k));
    return TOLP_OK;
  });
}

int tolp_key_code(const char* name) {
  if (!name) return -1;
  try {
    tolp::KeyPress k;
    if (!tolp::ParseKeyName(name, k)) return -1;
    // Uses the numbering of tolp_key: a virtual key as it is, a character with 256 added, so that
    // "a" as character 97 would be 353. There is no handle to hold a text, so a bad name or an
    // exception gives -1.
    return k.virtual_key >= 0 ? k.virtual_key : 256 + k.character;
  } catch (...) {
    return -1;
  }
}

int tolp_key(tolp_playback* playback, int code, int down) {
  return Guarded(playback, [&]() -> int {
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    // Codes 0 to 255 are virtual keys and 257 to 511 characters. Code 256 would be character 0 and
    // is refused. A character has no release, so down = 0 does nothing for it.
    if (code >= 0 && code < 256) {
      playback->playback->KeyDown(code, down != 0);
    } else if (code > 256 && code < 512) {
      if (down) playback->playback->TypeCharacter(static_cast<unsigned char>(code - 256));
    } else {
      return playback->Fail(TOLP_ERROR_KEY, "no key has the code " + std::to_string(code));
    }
    // What the run took is logged: a press while paused is dropped, a release is not.
    if (code < 256 ? !down || !playback->playback->paused()
                   : down && !playback->playback->paused()) {
      // A release has to reach the log even during a pause: the key may have gone down before it,
      // and its entry would otherwise stay open.
      LogLiveKey(playback, code, down);
    }
    return TOLP_OK;
  });
}

int tolp_set_paused(tolp_playback* playback, int paused) {
  return Guarded(playback, [&]() -> int {
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    playback->playback->SetPaused(paused != 0);
    return TOLP_OK;
  });
}

int tolp_paused(const tolp_playback* playback) {
  return playback && playback->playback && playback->playback->paused() ? 1 : 0;
}

int tolp_save_state(tolp_playback* playback, const uint8_t** data, size_t* size) {
  return Guarded(playback, [&]() -> int {
    // The results are set to null and 0 before anything can fail, so a caller that ignores the
    // status does not use an old pointer.
    if (!data || !size) return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer");
    *data = nullptr;
    *size = 0;
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    const int status = SaveState(playback);
    if (status == TOLP_OK) {
      *data = playback->state.data();
      *size = playback->state.size();
    }
    return status;
  });
}

int tolp_restore_state(tolp_playback* playback, const uint8_t* data, size_t size) {
  return Guarded(playback, [&]() -> int {
    if (!data && size > 0) return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer");
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    return RestoreState(playback, data, size);
  });
}

// ---- The timeline.

tolp_timeline* tolp_timeline_new(tolp_playback* source) {
  if (!source) return nullptr;
  if (NeedLoaded(source) != TOLP_OK) return nullptr;
  try {
    auto t = std::make_unique<tolp_timeline>();
    // The timeline gets a table of its own, made from the kept texts, because the source may be
    // closed or open another file while the timeline lives on.
    t->options = std::make_unique<tolp::tool::ScriptOptionTable>(source->option_texts);
    tolp::Timeline::Settings settings;
    settings.options = t->options->table();
    std::string why;
    if (!t->timeline.Load(source->file.data(), source->file.size(), settings, &why)) {
      // No timeline is returned here, so the reason goes to the source handle, where
      // tolp_last_error finds it.
      source->Fail(TOLP_ERROR_LOAD, why);
      return nullptr;
    }
    return t.release();
  } catch (...) {
    return nullptr;
  }
}

void tolp_timeline_free(tolp_timeline* timeline) { delete timeline; }

int tolp_timeline_look_ahead(tolp_timeline* timeline, int64_t budget_us, int* more) {
  return TimelineGuarded(timeline, [&]() -> int {
    if (budget_us < 0) return timeline->Fail(TOLP_ERROR_ARGUMENT, "a negative budget");
    // A budget of 0 is accepted. The caller can repeat the call, with its own work in between,
    // until *more is 0.
    const bool left = timeline->timeline.LookAhead(budget_us);
    if (more) *more = left ? 1 : 0;
    return TOLP_OK;
  });
}

int64_t tolp_timeline_length_us(const tolp_timeline* timeline) {
  return timeline ? timeline->timeline.length_us() : -1;
}

int64_t tolp_timeline_looked_ahead_us(const tolp_timeline* timeline) {
  return timeline ? timeline->timeline.looked_ahead_us() : 0;
}

int tolp_timeline_add_key(tolp_timeline* timeline, const char* key_press) {
  return TimelineGuarded(timeline, [&]() -> int {
    if (!key_press) return timeline->Fail(TOLP_ERROR_ARGUMENT, "no key press");
    tolp::KeyPress k;
    std::string why;
    if (!tolp::ParseKeyPress(key_press, k, &why)) return timeline->Fail(TOLP_ERROR_KEY, why);
    timeline->timeline.AddKey(tolp::KeyEvent{k.at_us, k.hold_us, k.virtual_key, k.character});
    return TOLP_OK;
  });
}

int tolp_set_name(tolp_playback* playback, const char* name) {
  return Guarded(playback, [&]() -> int {
    if (!name) return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer");
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    // Goes into the sessions and state files written from now on. The next open replaces it with
    // the name from the path.
    playback->name = name;
    return TOLP_OK;
  });
}

const char* tolp_session_json(tolp_playback* playback, const char* const* keys, size_t key_count) {
  const int status = Guarded(playback, [&]() -> int {
    if (!keys && key_count > 0) return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer");
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    std::vector<tolp::KeyPress> given;
    for (std::size_t i = 0; i < key_count; ++i) {
      if (!keys[i]) return playback->Fail(TOLP_ERROR_ARGUMENT, "a key press is NULL");
      tolp::KeyPress k;
      std::string why;
      if (!tolp::ParseKeyPress(keys[i], k, &why)) return playback->Fail(TOLP_ERROR_KEY, why);
      given.push_back(std::move(k));
    }
    tolp::Session session;
    // A null keys takes the handle's log, while a pointer with a count of 0 asks for a session
    // with no keys at all.
    CurrentSession(playback, keys ? &given : nullptr, session);
    std::string why;
    if (!tolp::WriteSession(session, playback->session_json, &why)) {
      return playback->Fail(TOLP_ERROR_SESSION, why);
    }
    // A null pointer is this call's sign of failure, so the text is cleared on success to keep an
    // older error from being taken for its own.
    playback->ClearError();
    return TOLP_OK;
  });
  return status == TOLP_OK ? playback->session_json.c_str() : nullptr;
}

int tolp_load_session(tolp_playback* playback, const char* text, size_t size,
                      int64_t* position_us) {
  return Guarded(playback, [&]() -> int {
    if (position_us) *position_us = -1;
    if (!text && size > 0) return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer");
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    tolp::Session session;
    std::string why;
    // The session is read and matched to the loaded file by its SHA-256 before the run is touched,
    // so a session of another file leaves everything as it was.
    if (!tolp::ReadSession(std::string_view(text ? text : "", size), session, &why) ||
        !tolp::SessionIsOf(session, playback->playback->file_sha256(), &why)) {
      return playback->Fail(TOLP_ERROR_SESSION, why);
    }
    Undo undo;
    if (const int s = StartAs(playback, session, undo); s != TOLP_OK) {
      // The handle goes back to the old run but keeps the new run's status and text. The offset is
      // not carried over and becomes -1.
      const std::string failure = playback->error;
      PutBack(playback, undo);
      return playback->Fail(s, failure);
    }
    // Start emptied the log, so the session's keys are both scheduled in the new run and put in
    // the log; with just one of the two, a session saved later would not match what was played.
    // The position goes back to the caller, or -1 when the session names none.
    tolp::ScheduleSessionKeys(session, *playback->playback);
    playback->key_log = session.keys;
    if (position_us) *position_us = session.position_us.value_or(-1);
    return TOLP_OK;
  });
}

namespace {

/// The handle's key log made the timeline's (its live keys, and a seek back's cut): a session or
/// a state file of the run then holds the keys the timeline replays.
void LogTimelineKeys(tolp_playback* p, const tolp::Timeline& timeline) {
  p->key_log.clear();
  p->key_held.fill(0);
  for (const tolp::KeyEvent& e : timeline.keys()) {
    tolp::KeyPress k;
    k.name = tolp::KeyNameOf(e);
    // A key without a session name cannot be written out, so it is left out here as LogLiveKey
    // does. The places in key_held therefore come from the size of the log and not from the
    // position in the timeline's list.
    if (k.name.empty()) continue;
    const bool held = e.hold_us == tolp::Timeline::kHeld;
    k.at_us = e.at_us;
    k.hold_us = held ? 0 : e.hold_us;  // 0: until it is released, as a live key's
    k.virtual_key = e.virtual_key;
    k.character = e.character;
    p->key_log.push_back(std::move(k));
    // A key still down is noted so that its release finds its entry. Characters have no virtual
    // key and are not noted.
    if (held && e.virtual_key >= 0 && e.virtual_key < 256) {
      p->key_held[static_cast<std::size_t>(e.virtual_key)] = static_cast<int>(p->key_log.size());
    }
  }
}

}  // namespace

// The press goes to the timeline, which is given the run along with it. Errors are kept in the
// timeline, not in the playback handle. The codes are those of tolp_key, and a character is passed
// with -1 in place of the virtual key.
int tolp_timeline_key(tolp_timeline* timeline, tolp_playback* playback, int code, int down) {
  return TimelineGuarded(timeline, [&]() -> int {
    if (!playback) return timeline->Fail(TOLP_ERROR_ARGUMENT, "no playback");
    if (!playback->playback) return timeline->Fail(TOLP_ERROR_NOT_LOADED, "nothing is loaded");
    if (code >= 0 && code < 256) {
      timeline->timeline.Press(*playback->playback, code, 0, down != 0);
    } else if (code > 256 && code < 512) {
      if (down) {
        timeline->timeline.Press(*playback->playback, -1, static_cast<unsigned char>(code - 256),
                                 true);
      }
    } else {
      return timeline->Fail(TOLP_ERROR_KEY, "no key has the code " + std::to_string(code));
    }
    LogTimelineKeys(playback, timeline->timeline);
    return TOLP_OK;
  });
}

int tolp_timeline_cut_keys_after(tolp_timeline* timeline, int64_t t_us) {
  return TimelineGuarded(timeline, [&]() -> int {
    // Cuts the timeline's own keys alone. The log of a playback handle stays as it is until
    // tolp_cut_keys_after or the next call that copies the timeline's keys into it.
    timeline->timeline.CutKeysAfter(t_us);
    return TOLP_OK;
  });
}

size_t tolp_timeline_key_count(const tolp_timeline* timeline) {
  return timeline ? timeline->timeline.keys().size() : 0;
}

int tolp_timeline_key_at(const tolp_timeline* timeline, size_t index, int64_t* at_us,
                         int64_t* hold_us, int* code) {
  if (!timeline) return TOLP_ERROR_ARGUMENT;
  // The list is held for this one call, and an index is good until the timeline's keys change. An
  // index past the end gives the argument status without a text, since the timeline is const here.
  const std::vector<tolp::KeyEvent> keys = timeline->timeline.keys();
  if (index >= keys.size()) return TOLP_ERROR_ARGUMENT;
  const tolp::KeyEvent& k = keys[index];
  if (at_us) *at_us = k.at_us;
  // A key that is still down is reported with -1, so the engine's own mark for it does not reach
  // the caller.
  if (hold_us) *hold_us = k.hold_us == tolp::Timeline::kHeld ? -1 : k.hold_us;
  if (code) *code = k.virtual_key >= 0 ? k.virtual_key : 256 + k.character;
  return TOLP_OK;
}

int tolp_timeline_seek(tolp_timeline* timeline, tolp_playback* playback, int64_t t_us) {
  return TimelineGuarded(timeline, [&]() -> int {
    if (!playback) return timeline->Fail(TOLP_ERROR_ARGUMENT, "no playback");
    if (!playback->playback) return timeline->Fail(TOLP_ERROR_NOT_LOADED, "nothing is loaded");
    std::string why;
    // A failed seek returns before the picture flags, the sound and the key log of the handle are
    // changed.
    if (!timeline->timeline.Seek(*playback->playback, t_us, &why)) {
      return timeline->Fail(TOLP_ERROR_STATE, why.empty() ? "the seek failed" : why);
    }
    // As after a restore: the next take gives the whole frame, and no sound of before.
    playback->frame_taken = false;
    playback->rgb_current = playback->rgba_current = false;
    playback->audio.clear();
    LogTimelineKeys(playback, timeline->timeline);
    return TOLP_OK;
  });
}

// Cuts the handle's log and nothing in the run itself, so it works without a loaded presentation
// too. Keys at exactly t_us stay.
int tolp_cut_keys_after(tolp_playback* playback, int64_t t_us) {
  return Guarded(playback, [&]() -> int {
    std::vector<tolp::KeyPress> kept;
    std::array<int, 256> held{};
    for (std::size_t i = 0; i < playback->key_log.size(); ++i) {
      tolp::KeyPress& k = playback->key_log[i];
      if (k.at_us > t_us) continue;
      // Whether this entry is the open one for its key is decided by its old place, before the
      // entry moves. With entries at 100, 900 and 300 and a cut at 500, the third becomes the
      // second, and a held key noted as 3 is noted as 2. A held key that is cut is no longer
      // noted, so its release is ignored.
      const bool down =
          k.virtual_key >= 0 && k.virtual_key < 256 &&
          playback->key_held[static_cast<std::size_t>(k.virtual_key)] == static_cast<int>(i + 1);
      kept.push_back(std::move(k));
      if (down) held[static_cast<std::size_t>(kept.back().virtual_key)] = int(kept.size());
    }
    playback->key_log = std::move(kept);
    playback->key_held = held;
    return TOLP_OK;
  });
}

int tolp_state_file(tolp_playback* playback, const uint8_t** data, size_t* size) {
  return Guarded(playback, [&]() -> int {
    if (!data || !size) return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer");
    *data = nullptr;
    *size = 0;
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    // The state is saved first and the session is then made from the run at the same position, so
    // the two parts of the file belong together.
    if (const int s = SaveState(playback); s != TOLP_OK) return s;
    tolp::Session session;
    CurrentSession(playback, nullptr, session);
    std::string why;
    if (!tolp::WriteStateFile(session, playback->state, playback->state_file, &why)) {
      return playback->Fail(TOLP_ERROR_SESSION, why);
    }
    *data = playback->state_file.data();
    *size = playback->state_file.size();
    playback->ClearError();
    return TOLP_OK;
  });
}

int tolp_load_state_file(tolp_playback* playback, const uint8_t* data, size_t size) {
  return Guarded(playback, [&]() -> int {
    if (!data && size > 0) return playback->Fail(TOLP_ERROR_ARGUMENT, "a NULL pointer");
    if (const int s = NeedLoaded(playback); s != TOLP_OK) return s;
    tolp::StateFile file;
    std::string why;
    if (!tolp::ReadStateFile(std::span<const std::uint8_t>(data, size), file, &why) ||
        !tolp::StateFileIsOf(file, playback->playback->file_sha256(), &why)) {
      return playback->Fail(TOLP_ERROR_STATE, why);
    }
    // A state is restored into a run of the same options: started again with them first
    // when they differ, and put back as it was when the state is refused.
    const bool same = file.session.script_options == playback->option_texts &&
                      file.session.start_of_day_us == playback->start_of_day_us;
    Undo undo;
    if (!same) {
      // The file's options and start of day are tried on a new run while the old one waits in
      // undo, from which both failures below can bring it back.
      if (const int s = StartAs(playback, file.session, undo); s != TOLP_OK) {
        const std::string failure = playback->error;
        PutBack(playback, undo);
        return playback->Fail(s, failure);
      }
    }
    if (const int s = RestoreState(playback, file.state.data(), file.state.size()); s != TOLP_OK) {
      if (!same) {
        // The text is copied first and reported again after the old run is back, so the caller
        // learns why the state was refused.
        const std::string failure = playback->error;
        PutBack(playback, undo);
        return playback->Fail(s, failure);
      }
      return s;
    }
    playback->key_log = file.session.keys;
    // CurrentSession gives each logged key a hold when a state file is written, so no entry of
    // such a log is open and no key is noted as down.
    playback->key_held.fill(0);
    return TOLP_OK;
  });
}

int64_t tolp_timeline_next_change(const tolp_timeline* timeline, int64_t after_us) {
  return timeline ? timeline->timeline.NextPictureChange(after_us) : -1;
}

int64_t tolp_timeline_previous_change(const tolp_timeline* timeline, int64_t before_us) {
  return timeline ? timeline->timeline.PreviousPictureChange(before_us) : -1;
}

size_t tolp_timeline_memory(const tolp_timeline* timeline) {
  return timeline ? timeline->timeline.memory_bytes() : 0;
}

const char* tolp_timeline_last_error(const tolp_timeline* timeline) {
  return timeline ? timeline->error.c_str() : "no timeline";
}

const char* tolp_last_error(const tolp_playback* playback) {
  // The pointer leads into the handle's own text, which the next failure or clearing changes, so a
  // caller that needs it longer has to copy it.
  return playback ? playback->error.c_str() : "no handle";
}

int64_t tolp_last_error_offset(const tolp_playback* playback) {
  // A place in the file is known for a load failure with a recorded reason; other failures give
  // -1.
  return playback ? playback->error_offset : -1;
}

const char* tolp_error_log(const tolp_playback* playback) {
  // The pointer is good until the run logs another message, since the text may move as it grows.
  return playback ? playback->log.text.c_str() : "";
}

int tolp_beeps(const tolp_playback* playback) { return playback ? playback->beeper.count : 0; }

}  // extern "C"
