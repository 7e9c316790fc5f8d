// Fuzz target: the C face (engine/capi/tolp.h). The input is a sequence of calls on one or two
// handles: open from bytes with script options, advance, move the clock, take the frame (indices,
// RGB, RGBA, a copy) and the sound, schedule keys and press live ones, pause, restart, save a
// state and restore one (the handle's own, the other handle's, an edited one or bytes of the
// input), the description, the check and the checksum, close and start anew, and a timeline of
// a handle (made, looked ahead, keys added and cut, seeks, picture changes). Every result is
// held to what the header promises: statuses in range, pointers where it says so, lengths as
// documented, a refused state leaving the run as it was, and no call after a failure going wrong.
//
// Layout: a flags byte (what the handles open, two handles, pictures), the script options (a
// count, then each a length and its bytes), the length of the calls (two bytes, little-endian)
// and the calls, then the rest: a script carried by a small presentation with both archives, or
// a whole file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/capi/tolp.h"
#include "fuzz/fuzz_support.h"

namespace {

// The index frame holds one byte per pixel, so this is its length; the RGB copy made in TakeFrame
// needs three times as much.
constexpr std::size_t kPixels = std::size_t{TOLP_WIDTH} * TOLP_HEIGHT;
// Advance and the timeline's look-ahead are held to this bound through separate counters.
// Restarting or reopening gives none of it back; the counters start from zero when a closed handle
// is replaced.
constexpr std::int64_t kTimeBudgetUs = 4'000'000;  // script time a handle may be advanced by
// Charged with the bound asked for, not with the statements that really ran. The largest request
// is 1 + 255 * 16 = 4081, so two of them fit (8162) and a third (12243) is skipped.
constexpr std::uint64_t kStepBudget = 12'000;      // statements a handle may run
constexpr int kMaxCalls = 96;

// A presentation with pictures and sounds that a mutated state or another file's state meets.
constexpr char kFixedScript[] =
    "pa _1,15,0,0 tc pc 0. [ =@2,r600 box@2,0,@2+9,9,0,0,0,1 mask 0,0,300,300 roll@2 "
    "pc 1,3 t1c pwt 8 tone@2 ] \\";

// Aborts instead of returning an error, so that the fuzzer stops on the input that broke the rule.
// It does not depend on NDEBUG as assert does, so the checks hold in release builds too.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "capi_fuzz: the C face broke its promise: %s\n", what);
  std::abort();
}

// Relies on TOLP_OK being the lowest status and TOLP_ERROR_MEMORY the highest. A status added
// beyond either end is reported here until the bounds are moved.
void RequireStatus(int status) {
  Require(status >= TOLP_OK && status <= TOLP_ERROR_MEMORY, "a status out of range");
}

/// Reads the calls' bytes front to back; past the end every read is 0.
class Reader {
 public:
  // Borrows the bytes without copying, so the input must outlive the reader.
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  // The position stops at the end instead of running past it. A truncated input therefore still
  // decodes, its remaining choices all being 0.
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // The low byte is read in a statement of its own, which fixes the order of the two reads: the
  // bytes 34 12 (hex) give 0x1234.
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  /// `length` bytes as a text that ends at the first NUL.
  std::string Text(std::size_t length) {
    // Consumes the full `length` even when a NUL comes early, so where the next call starts
    // depends on the length and not on the content. With length 4, the bytes 'a', 0, 'b', 'c' give
    // "a" and move on by four.
    std::string s;
    for (std::size_t i = 0; i < length && at_ < size_; ++i) s.push_back(static_cast<char>(Byte()));
    return std::string(s.c_str());
  }
  std::vector<std::uint8_t> Bytes(std::size_t length) {
    // Shortened at the end of the input, not padded with zeros as Byte() would do: asking for 10
    // with 3 left gives 3. The caller must cope with a shorter or empty result.
    const std::size_t n = std::min(length, size_ - std::min(at_, size_));
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  std::size_t at() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/// What a refused state must leave as it was.
struct RunSnapshot {
  // Snapshot fills these by position, so the order here must match its list; the four times share
  // a type, and a swap would compile unnoticed.
  std::int64_t now, halt, ran_off, mixed;
  int paused, ended;
  bool operator==(const RunSnapshot&) const = default;
};

/// What the fuzzer knows of one handle, to hold the face to its word.
struct Handle {
  // Owned by hand: there is no destructor, so Run must free the timeline and close the handle
  // before this record is overwritten or dropped.
  tolp_playback* h = nullptr;
  // Borrowed from Run, whose buffers outlive the handles.
  const std::vector<std::uint8_t>* file = nullptr;  // what it opens
  bool loaded = false;
  // Outlives a restart or a reopening on purpose; comparing `saved_run` with `run` tells whether
  // the state still belongs to the present run.
  std::vector<std::uint8_t> saved;
  int run = 0;         // counts the opens, restarts and changes of pictures
  // Starts at -1, which `run` cannot equal as it counts up from 0.
  int saved_run = -1;  // the run the state was saved from
  RunSnapshot saved_run_times = {};
  // Empty when there is no earlier take to compare with, as after an open, a restart or a restore.
  // An answer of "unchanged" then counts as a broken promise.
  std::vector<std::uint8_t> last_indices;  // the frame last taken
  std::vector<std::uint8_t> last_palette;
  std::int64_t audio_taken = 0;  // samples taken since the start, while that is known
  // A restore or a seek clears this, because the count of samples mixed may then jump without the
  // matching samples having been taken. A successful open or a restart sets it again.
  bool audio_known = false;
  std::int64_t time_used = 0;
  std::uint64_t steps_used = 0;
  // Kept when the handle opens again, so it may describe a run made with other options than the
  // handle now has; a seek is then allowed to be refused.
  tolp_timeline* timeline = nullptr;  // a timeline of what it had loaded, while there is one
  std::int64_t looked_used = 0;       // presentation time the timeline looked ahead
  int seeks = 0;
};

// Uses nothing but getters that also answer for an empty handle, so Restore and the seek can call
// it before they look at `loaded`.
RunSnapshot Snapshot(const Handle& x) {
  return {tolp_now_us(x.h),        tolp_halt_us(x.h), tolp_ran_off_us(x.h),
          tolp_samples_mixed(x.h), tolp_paused(x.h),  tolp_ended(x.h)};
}

// Takes the status of a call just made on `x`, before another call can replace the error text. An
// offset of -1 is accepted and means that the error has no place in the file.
void CheckFailure(const Handle& x, int status) {
  RequireStatus(status);
  if (status == TOLP_OK) return;
  const char* error = tolp_last_error(x.h);
  Require(error != nullptr && error[0] != '\0', "a failure without its text");
  Require(tolp_last_error_offset(x.h) >= -1, "an error offset below -1");
}

/// Everything the header says of a handle with nothing loaded.
void CheckNotLoaded(Handle& x) {
  Require(tolp_loaded(x.h) == 0, "loaded after a failed open");
  Require(tolp_info_json(x.h) == nullptr, "a description with nothing loaded");
  Require(tolp_check_json(x.h) == nullptr, "a check with nothing loaded");
  Require(tolp_sha256(x.h) == nullptr, "a checksum with nothing loaded");
  Require(tolp_now_us(x.h) == 0 && tolp_halt_us(x.h) == -1 && tolp_ran_off_us(x.h) == -1 &&
              tolp_ended(x.h) == 0 && tolp_samples_mixed(x.h) == 0 && tolp_paused(x.h) == 0,
          "run times with nothing loaded");
  // INT64_MAX is the answer for "no change to come", so a caller can take the minimum with other
  // deadlines without a special case.
  Require(tolp_next_change_us(x.h) == INT64_MAX && tolp_sounding(x.h) == 0,
          "a next change or a sound with nothing loaded");
  // The 7 is a marker: a refused advance must leave the caller's count untouched. The sound take
  // below follows the opposite rule and must set its count to 0.
  std::uint64_t steps = 7;
  Require(tolp_advance(x.h, 1000, 10, &steps) == TOLP_ERROR_NOT_LOADED && steps == 7,
          "an advance with nothing loaded");
  Require(tolp_take_frame(x.h, nullptr) == TOLP_ERROR_NOT_LOADED, "a frame with nothing loaded");
  std::size_t count = 7;
  Require(tolp_take_audio(x.h, &count) == TOLP_ERROR_NOT_LOADED && count == 0,
          "sound with nothing loaded");
  // A non-null pointer that is never followed; it is there to show that the refused save
  // overwrites it with null.
  const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(1);
  std::size_t size = 7;
  Require(
      tolp_save_state(x.h, &data, &size) == TOLP_ERROR_NOT_LOADED && data == nullptr && size == 0,
      "a state with nothing loaded");
}

void CheckRunTimes(const Handle& x) {
  const std::int64_t halt = tolp_halt_us(x.h);
  const std::int64_t ran_off = tolp_ran_off_us(x.h);
  Require(halt >= -1 && ran_off >= -1, "an end time below -1");
  // A run has ended exactly when one of the two end times is set. Halt -1 with run-off 5000 must
  // give 1; both at -1 must give 0.
  Require(tolp_ended(x.h) == ((halt != -1 || ran_off != -1) ? 1 : 0),
          "ended disagrees with the halt and run-off times");
  Require(tolp_samples_mixed(x.h) >= 0, "a negative count of samples");
  Require(tolp_beeps(x.h) >= 0, "a negative count of beeps");
  const std::int64_t next = tolp_next_change_us(x.h);
  Require(next >= tolp_now_us(x.h), "a next change before the present");
  // Reads as an implication: once the run has ended or is paused, the next change must be
  // INT64_MAX. While it runs, either a time or INT64_MAX will do.
  Require((tolp_ended(x.h) == 0 && tolp_paused(x.h) == 0) || next == INT64_MAX,
          "a next change after the end or while paused");
  Require(tolp_sounding(x.h) == 0 || tolp_sounding(x.h) == 1, "sounding is neither 0 nor 1");
  // The text is also walked to its end below, which reads every byte up to the terminator.
  const char* log = tolp_error_log(x.h);
  Require(log != nullptr, "no error log text");
  (void)std::strlen(log);
}

void Open(Handle& x, const std::vector<std::string>& options) {
  // These point into the strings of `options`, which must stay alive and unchanged until the open
  // returns. With no options a null pointer and a count of 0 are passed, which must be accepted.
  std::vector<const char*> pointers;
  for (const std::string& o : options) pointers.push_back(o.c_str());
  const int status = tolp_open_bytes(x.h, x.file->data(), x.file->size(),
                                     pointers.empty() ? nullptr : pointers.data(), pointers.size());
  CheckFailure(x, status);
  x.loaded = status == TOLP_OK;
  // Counted for a failed open as well: a state saved earlier no longer belongs to what the handle
  // holds.
  ++x.run;
  x.last_indices.clear();
  x.audio_taken = 0;
  x.audio_known = x.loaded;
  if (x.loaded) {
    Require(tolp_loaded(x.h) == 1, "not loaded after an open that succeeded");
    // A run may open before time 0, in its settling second, so the clock may be negative here but
    // not positive.
    Require(tolp_now_us(x.h) <= 0, "an opened run past time 0 before any advance");
    Require(tolp_paused(x.h) == 0, "an opened run paused");
  } else {
    Require(
        status == TOLP_ERROR_LOAD || status == TOLP_ERROR_MEMORY || status == TOLP_ERROR_ARGUMENT,
        "an open from bytes failing otherwise than by its bytes");
    // An offset equal to the file's size is allowed, for an error found at the very end, such as a
    // file cut short.
    const std::int64_t offset = tolp_last_error_offset(x.h);
    Require(offset >= -1 && offset <= static_cast<std::int64_t>(x.file->size()),
            "a load failure's offset outside the file");
    CheckNotLoaded(x);
  }
}

void CheckDescription(Handle& x) {
  const char* info = tolp_info_json(x.h);
  const char* check = tolp_check_json(x.h);
  const char* sha = tolp_sha256(x.h);
  if (!x.loaded) {
    Require(!info && !check && !sha, "a description with nothing loaded");
    return;
  }
  Require(info != nullptr, "no description of a loaded file");
  // With exceptions turned off, malformed text gives a discarded value, which is not an object;
  // the check below then reports it in place of a thrown parse error.
  const auto described = nlohmann::json::parse(info, nullptr, false);
  Require(described.is_object() && described.value("schema", "") == "tolp-info/1",
          "a description that is not the info object");
  Require(check != nullptr, "no check of a loaded file");
  const auto findings = nlohmann::json::parse(check, nullptr, false);
  Require(findings.is_array(), "a check that is not an array");
  for (const auto& f : findings) {
    Require(f.is_object() && f.contains("line") && f.contains("column") && f.contains("offset") &&
                f.contains("severity") && f.contains("message") && f.contains("in_chunk_data"),
            "a finding without its fields");
    // The types are settled before the values are read, since get() on a value of another type
    // would throw. Asking for an unsigned offset also rules out a negative one.
    Require(f.at("offset").is_number_unsigned() && f.at("message").is_string() &&
                f.at("in_chunk_data").is_boolean() && f.at("severity").is_string(),
            "a finding's field of another type");
    const std::string severity = f.at("severity").get<std::string>();
    Require(severity == "error" || severity == "warning", "a finding of another severity");
    Require(f.at("offset").get<std::uint64_t>() <= x.file->size(), "a finding outside the file");
  }
  Require(sha != nullptr && std::strlen(sha) == 64, "a checksum that is not 64 digits");
  for (const char* c = sha; *c; ++c) {
    Require((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'), "a checksum digit");
  }
}

void TakeFrame(Handle& x, std::uint8_t how) {
  // The bits of `how` choose the checks: 1 asks whether the frame changed, 2 compares the RGB
  // picture, 4 the RGBA one, and 8 adds the copy but counts only together with 2. A value of 11
  // asks, compares RGB and copies.
  const bool ask = (how & 1) != 0;
  int changed = 7;
  const int status = tolp_take_frame(x.h, ask ? &changed : nullptr);
  CheckFailure(x, status);
  if (!x.loaded) {
    Require(status == TOLP_ERROR_NOT_LOADED, "a frame taken with nothing loaded");
    return;
  }
  Require(status == TOLP_OK, "a frame take that failed");
  const std::uint8_t* indices = tolp_frame_indices(x.h);
  const std::uint8_t* palette = tolp_frame_palette(x.h);
  Require(indices != nullptr && palette != nullptr, "no frame after a take");
  if (ask) {
    Require(changed == 0 || changed == 1, "changed is neither 0 nor 1");
    // Tested in one direction only: "unchanged" must mean identical bytes, while "changed" with an
    // identical frame is accepted. The size is compared first, so memcmp never reads an empty
    // buffer.
    if (changed == 0) {
      Require(x.last_indices.size() == kPixels &&
                  std::memcmp(x.last_indices.data(), indices, kPixels) == 0 &&
                  std::memcmp(x.last_palette.data(), palette, TOLP_PALETTE_SIZE * 3) == 0,
              "a frame said unchanged that differs from the last take");
    }
  } else {
    Require(changed == 7, "changed written through a NULL request");
  }
  // Copied, and kept even when the change was not asked for, because the next answer is held
  // against the latest take of either kind.
  x.last_indices.assign(indices, indices + kPixels);
  x.last_palette.assign(palette, palette + TOLP_PALETTE_SIZE * 3);
  if (how & 2) {
    const std::uint8_t* rgb = tolp_frame_rgb(x.h);
    Require(rgb != nullptr, "no RGB picture");
    for (std::size_t i = 0; i < kPixels; ++i) {
      // The mask keeps the lookup within the first 16 colours whatever the upper bits of the index
      // hold.
      Require(std::memcmp(rgb + 3 * i, palette + 3 * (indices[i] & 15), 3) == 0,
              "an RGB pixel that is not its index's colour");
    }
    if (how & 8) {
      std::vector<std::uint8_t> copy(kPixels * 3);
      Require(tolp_copy_frame_rgb(x.h, copy.data(), copy.size()) == TOLP_OK &&
                  std::memcmp(copy.data(), rgb, copy.size()) == 0,
              "a copy of the RGB picture that differs from it");
      // One byte short is the smallest buffer error there is, so it tests the exact bound.
      Require(tolp_copy_frame_rgb(x.h, copy.data(), copy.size() - 1) == TOLP_ERROR_ARGUMENT,
              "a copy into too small a buffer");
    }
  }
  if (how & 4) {
    const std::uint32_t* rgba = tolp_frame_rgba(x.h);
    Require(rgba != nullptr, "no RGBA picture");
    for (std::size_t i = 0; i < kPixels; ++i) {
      const std::uint8_t* c = palette + 3 * (indices[i] & 15);
      // Red sits in the lowest byte and an opaque alpha in the highest: the colour 10, 20, 30
      // (hex) gives 0xff302010. The comparison is of whole words, so it does not depend on the
      // machine's byte order.
      const std::uint32_t word = 0xff000000u | (std::uint32_t{c[2]} << 16) |
                                 (std::uint32_t{c[1]} << 8) | std::uint32_t{c[0]};
      Require(rgba[i] == word, "an RGBA pixel that is not its index's colour");
    }
  }
}

void TakeAudio(Handle& x) {
  std::size_t count = 7;
  const int status = tolp_take_audio(x.h, &count);
  CheckFailure(x, status);
  if (!x.loaded) {
    Require(status == TOLP_ERROR_NOT_LOADED && count == 0, "sound taken with nothing loaded");
    return;
  }
  Require(status == TOLP_OK, "a sound take that failed");
  const std::int16_t* samples = tolp_audio(x.h);
  Require(count == 0 || samples != nullptr, "samples counted but not given");
  // The sum is not used; the loop is there to read as many samples as the count claims.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += samples[i];
  (void)sum;
  // Before script time 0 the take is the settling second's silence, which the count of samples
  // mixed leaves out (it starts at script time 0).
  if (x.audio_known && tolp_now_us(x.h) >= 0) {
    // An upper bound and not an equality, since samples can be mixed and still wait to be taken.
    x.audio_taken += static_cast<std::int64_t>(count);
    Require(x.audio_taken <= tolp_samples_mixed(x.h), "more samples taken than were mixed");
  }
}

void Advance(Handle& x, Reader& in, bool clock_only) {
  const std::int64_t delta = std::int64_t{in.Word()} * 60;  // up to about 3.9 s
  // From 1 to 4081, so an advance is never asked for with a bound of 0.
  const std::uint64_t max_steps = 1 + std::uint64_t{in.Byte()} * 16;
  // A call over budget is dropped without touching the handle, but its three bytes are already
  // read, so the calls after it decode the same either way.
  if (x.time_used + delta > kTimeBudgetUs || x.steps_used + max_steps > kStepBudget) return;
  x.time_used += delta;
  x.steps_used += max_steps;
  const std::int64_t before = tolp_now_us(x.h);
  const std::int64_t mixed_before = tolp_samples_mixed(x.h);
  const bool paused = tolp_paused(x.h) != 0;
  // A clock still below 0 counts as 0: at -1,000,000 with a delta of 600 the target is 600, so the
  // first advance already passes the settling second.
  const std::int64_t target = std::max<std::int64_t>(before, 0) + delta;
  int status;
  // Stays 0 when only the clock is run, which makes the two checks on statements below hold by
  // themselves.
  std::uint64_t steps = 0;
  if (clock_only) {
    status = tolp_run_clock_to(x.h, target);
  } else {
    status = tolp_advance(x.h, target, max_steps, &steps);
  }
  CheckFailure(x, status);
  if (!x.loaded) {
    Require(status == TOLP_ERROR_NOT_LOADED, "an advance with nothing loaded");
    return;
  }
  Require(status == TOLP_OK, "an advance that failed");
  Require(steps <= max_steps, "more statements than the bound");
  Require(!paused || steps == 0, "a statement ran while paused");
  // Reaching the target is not demanded, since the statement bound or a pause may hold the run
  // back; the clock just must not go backwards.
  Require(tolp_now_us(x.h) >= before, "the clock went back");
  Require(tolp_samples_mixed(x.h) >= mixed_before, "the count of samples mixed went down");
  CheckRunTimes(x);
}

// Users of the table pick an entry with a remainder of 10, so its length and those remainders must
// change together. Each name must be one that tolp_key_code knows, as LiveKey demands a valid code
// for it.
const char* const kKeyNames[] = {"space", "enter", "tab", "f1", "f5", "f10", "a", "z", "0", "9"};

void ScheduleKey(Handle& x, Reader& in) {
  const std::uint8_t how = in.Byte();
  std::string text;
  // Builds a press as "seconds:key" with an optional hold. A time byte of 100, a name byte of 3
  // and a hold byte of 49 give "2.000000:f1:0.500000". Such a press must be accepted wherever the
  // run's clock stands.
  if (how & 1) {
    text = std::to_string(in.Byte() / 50.0) + ":" + kKeyNames[in.Byte() % 10];
    if (how & 2) text += ":" + std::to_string((1 + in.Byte()) / 100.0);  // a hold above 0
  } else {
    // Up to 31 bytes of free text, which may or may not form a press; a refusal must then be
    // TOLP_ERROR_KEY.
    text = in.Text(in.Byte() & 31);
  }
  const int status = tolp_schedule_key(x.h, text.c_str());
  CheckFailure(x, status);
  if (!x.loaded) {
    Require(status == TOLP_ERROR_NOT_LOADED, "a key scheduled with nothing loaded");
  } else {
    Require(status == TOLP_OK || status == TOLP_ERROR_KEY, "a key refused otherwise than as a key");
    if (how & 1) Require(status == TOLP_OK, "a well-formed key press refused");
  }
  Require(tolp_schedule_key(x.h, nullptr) == TOLP_ERROR_ARGUMENT, "a NULL key press");
}

void LiveKey(Handle& x, Reader& in) {
  const std::uint8_t how = in.Byte();
  int code;
  if (how & 1) {
    code = tolp_key_code(kKeyNames[in.Byte() % 10]);
    // Valid codes are 0 to 255 and 257 to 511. The gap at 256 is deliberate in all three tests of
    // this function.
    Require((code >= 0 && code < 256) || (code > 256 && code < 512), "a key name's code");
  } else {
    const std::string name = in.Text(in.Byte() & 7);
    code = tolp_key_code(name.c_str());
    Require(code == -1 || (code >= 0 && code < 256) || (code > 256 && code < 512),
            "a key code out of range");
    // Replaces the looked-up code by an arbitrary one from -32768 to 32767, so that negative
    // codes, 256 and those above 511 reach tolp_key too.
    if (how & 4) code = static_cast<std::int16_t>(in.Word());
  }
  const int status = tolp_key(x.h, code, (how & 2) != 0);
  CheckFailure(x, status);
  if (!x.loaded) {
    Require(status == TOLP_ERROR_NOT_LOADED, "a key pressed with nothing loaded");
  } else {
    const bool valid = (code >= 0 && code < 256) || (code > 256 && code < 512);
    Require(status == (valid ? TOLP_OK : TOLP_ERROR_KEY), "a live key's status");
  }
}

void Save(Handle& x) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  const int status = tolp_save_state(x.h, &data, &size);
  CheckFailure(x, status);
  if (!x.loaded) {
    Require(status == TOLP_ERROR_NOT_LOADED, "a state saved with nothing loaded");
    return;
  }
  Require(status == TOLP_OK || status == TOLP_ERROR_STATE, "a save that failed otherwise");
  // A failed save returns before `saved` is touched, so an earlier state stays available to later
  // calls.
  if (status != TOLP_OK) {
    Require(data == nullptr && size == 0, "a failed save giving bytes");
    return;
  }
  Require(data != nullptr && size > 0, "a saved state without bytes");
  // Copied at once, because the state is used after many more calls on the handle. The times and
  // the run number are recorded with it, and Restore needs the three to match.
  x.saved.assign(data, data + size);
  x.saved_run_times = Snapshot(x);
  x.saved_run = x.run;
}

// `own` says that the state was saved from this handle's present run. It must then be accepted and
// bring back the recorded times; any other state may be taken or refused, but a refusal must
// change nothing.
void Restore(Handle& x, const std::vector<std::uint8_t>& state, bool own) {
  const RunSnapshot before = Snapshot(x);
  const int status = tolp_restore_state(x.h, state.empty() ? nullptr : state.data(), state.size());
  CheckFailure(x, status);
  if (!x.loaded) {
    Require(status == TOLP_ERROR_NOT_LOADED, "a state restored with nothing loaded");
    return;
  }
  Require(status == TOLP_OK || status == TOLP_ERROR_STATE || status == TOLP_ERROR_MEMORY,
          "a restore that failed otherwise than by its state");
  if (status != TOLP_OK) {
    Require(!own, "the handle's own state refused");
    Require(Snapshot(x) == before, "a refused state changed the run");
    return;
  }
  // Whatever was remembered about the sound and the picture belonged to the run before the
  // restore.
  x.audio_known = false;
  x.last_indices.clear();
  CheckRunTimes(x);
  if (own) {
    Require(Snapshot(x) == x.saved_run_times, "a restored run at another time or place");
    // A restore marks the picture and the palette to be taken whole, so the state saved now
    // differs from the one restored in those marks only; restored in turn, it saves the same.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Require(tolp_save_state(x.h, &data, &size) == TOLP_OK, "a restored run that cannot be saved");
    // Must be a copy: the same handle saves again below, and comparing against its own buffer
    // would prove nothing.
    const std::vector<std::uint8_t> again(data, data + size);
    Require(tolp_restore_state(x.h, again.data(), again.size()) == TOLP_OK,
            "a state saved from a restored run refused");
    Require(tolp_save_state(x.h, &data, &size) == TOLP_OK &&
                std::vector<std::uint8_t>(data, data + size) == again,
            "a restored run that saves differently");
  }
  // Starts at 0, so the call itself has to write the 1.
  int changed = 0;
  Require(tolp_take_frame(x.h, &changed) == TOLP_OK && changed == 1,
          "the first take after a restore not reported as a change");
  const std::uint8_t* indices = tolp_frame_indices(x.h);
  const std::uint8_t* palette = tolp_frame_palette(x.h);
  x.last_indices.assign(indices, indices + kPixels);
  x.last_palette.assign(palette, palette + TOLP_PALETTE_SIZE * 3);
}

// The timeline of a handle: made of what is loaded, looked ahead a little, keys, cuts and seeks
// of the handle (refused, when it plays another file now, without a change to it), and the
// picture changes in order.
void TimelineCall(Handle& x, Reader& in) {
  const std::uint8_t how = in.Byte();
  switch (how % 5) {
    case 0: {
      // The old timeline goes first, also when the handle is empty and no new one can be made. The
      // look-ahead budget and the count of seeks then start afresh with the new timeline.
      tolp_timeline_free(x.timeline);
      x.timeline = tolp_timeline_new(x.h);
      Require((x.timeline != nullptr) == x.loaded, "a timeline of a handle that is not loaded");
      x.looked_used = 0;
      x.seeks = 0;
      return;
    }
    case 1: {
      if (!x.timeline) return;
      const std::int64_t budget = std::int64_t{in.Word()} * 20;  // up to 1.3 s
      // Has its own counter, so looking ahead does not use up the time the handle itself may be
      // advanced by.
      if (x.looked_used + budget > kTimeBudgetUs) return;
      x.looked_used += budget;
      const std::int64_t before = tolp_timeline_looked_ahead_us(x.timeline);
      int more = -1;
      Require(tolp_timeline_look_ahead(x.timeline, budget, &more) == TOLP_OK,
              "a look-ahead failed");
      Require(more == 0 || more == 1, "a look-ahead that does not say whether more is left");
      const std::int64_t after = tolp_timeline_looked_ahead_us(x.timeline);
      const std::int64_t length = tolp_timeline_length_us(x.timeline);
      Require(after >= before && after >= 0, "the look-ahead went back without a key");
      // The length is -1 until the end is found. Once it is known, nothing more may be left to
      // look at and the time looked ahead must equal it.
      Require(length == -1 || (length >= 0 && more == 0 && after == length),
              "a length found while the look-ahead goes on");
      Require(tolp_timeline_memory(x.timeline) > 0, "a timeline that holds nothing");
      return;
    }
    case 2: {
      if (!x.timeline) return;
      const double at_seconds = in.Byte() / 50.0;
      const char* name = kKeyNames[in.Byte() % 10];
      const std::string text = std::to_string(at_seconds) + ":" + name;
      Require(tolp_timeline_add_key(x.timeline, text.c_str()) == TOLP_OK, "a key press refused");
      const std::size_t n = tolp_timeline_key_count(x.timeline);
      std::int64_t at = 0, hold = 0;
      int code = 0;
      // A press just added must stand last in the log, whatever its time. No hold was given in the
      // text, so a positive one here must come from the timeline's default.
      Require(n > 0 && tolp_timeline_key_at(x.timeline, n - 1, &at, &hold, &code) == TOLP_OK &&
                  hold > 0 && code == tolp_key_code(name),
              "the key added is not the last of the log");
      if (in.Byte() & 1) {
        // From 0 to 5.1 s in steps of 20 ms, the same grid as the times of the presses (byte / 50
        // s). A cut can thus fall exactly on a press, which is then allowed to stay.
        const std::int64_t cut = std::int64_t{in.Byte()} * 20000;
        Require(tolp_timeline_cut_keys_after(x.timeline, cut) == TOLP_OK, "a cut failed");
        // Asks for the count again after the cut, since the log may have become shorter.
        for (std::size_t i = 0; i < tolp_timeline_key_count(x.timeline); ++i) {
          Require(
              tolp_timeline_key_at(x.timeline, i, &at, nullptr, nullptr) == TOLP_OK && at <= cut,
              "a key after the cut kept");
        }
      }
      return;
    }
    case 3: {
      // At most four seeks for one timeline, to bound the work of a single input.
      if (!x.timeline || x.seeks >= 4) return;
      ++x.seeks;
      const std::int64_t t = std::int64_t{in.Word()} * 60;  // up to about 3.9 s
      const RunSnapshot before = Snapshot(x);
      const int status = tolp_timeline_seek(x.timeline, x.h, t);
      RequireStatus(status);
      if (!x.loaded) {
        Require(status == TOLP_ERROR_NOT_LOADED, "a seek of a handle with nothing loaded");
        return;
      }
      if (status != TOLP_OK) {
        Require(status == TOLP_ERROR_STATE || status == TOLP_ERROR_MEMORY, "a seek's failure");
        Require(tolp_timeline_last_error(x.timeline)[0] != '\0', "a failed seek without its text");
        Require(Snapshot(x) == before, "a refused seek changed the run");
        return;
      }
      // The run may stop short of the time asked for, but must not pass it.
      Require(tolp_now_us(x.h) <= t, "a seek past its time");
      x.audio_known = false;
      CheckRunTimes(x);
      int changed = 0;
      Require(tolp_take_frame(x.h, &changed) == TOLP_OK && changed == 1,
              "the first take after a seek not reported as a change");
      const std::uint8_t* indices = tolp_frame_indices(x.h);
      const std::uint8_t* palette = tolp_frame_palette(x.h);
      x.last_indices.assign(indices, indices + kPixels);
      x.last_palette.assign(palette, palette + TOLP_PALETTE_SIZE * 3);
      return;
    }
    default: {
      if (!x.timeline) return;
      const std::int64_t from = std::int64_t{in.Word()} * 60;
      const std::int64_t next = tolp_timeline_next_change(x.timeline, from);
      const std::int64_t previous = tolp_timeline_previous_change(x.timeline, from);
      Require(next == -1 || next > from, "a next picture change not after its time");
      Require(previous == -1 || (previous >= 0 && previous < from),
              "a previous picture change not before its time");
      if (next != -1) {
        // Nothing changed between `from` and the next change.
        const std::int64_t before_next = tolp_timeline_previous_change(x.timeline, next);
        // With changes at 100, 300 and 500: from 200 the next is 300, and the one before that is
        // 100, equal to `previous`. From 300 the next is 500, and the one before it is 300, equal
        // to `from`. Anything else means a change was skipped.
        Require(before_next == previous || before_next == from, "picture changes out of order");
      }
      return;
    }
  }
}

void Run(const std::uint8_t* data, std::size_t size) {
  Reader head(data, size);
  const std::uint8_t flags = head.Byte();
  std::vector<std::string> options;
  // Zero to three options of at most 15 bytes each, cut at a NUL by Text().
  for (int n = head.Byte() & 3; n > 0; --n) options.push_back(head.Text(head.Byte() & 15));
  // Masked to at most 1023 bytes, so that a large length word does not swallow the script behind
  // the calls.
  const std::size_t calls_length = head.Word() & 1023;
  const std::size_t calls_at = head.at();
  // Clipped to the input. When the calls claim more bytes than there are, they take what is left
  // and the script or file is empty.
  const std::size_t rest_at = std::min(size, calls_at + calls_length);
  Reader calls(data + std::min(calls_at, size), rest_at - std::min(calls_at, size));

  // What the handles open: a script in the small presentation, the rest as a whole file, or the
  // fixed presentation; the second handle the same as the first or the fixed one.
  static const tolp::fuzzing::Bytes fixed = tolp::fuzzing::SmallPresentation(kFixedScript);
  std::vector<std::uint8_t> first;
  const std::string_view rest(reinterpret_cast<const char*>(data) + rest_at, size - rest_at);
  // The two lowest flag bits choose what is opened: 0 and 1 wrap the rest as a script, 2 takes it
  // as a whole file, 3 uses the fixed presentation. Bit 4 adds the second handle, 8 gives that one
  // the fixed file and 16 turns the pictures off.
  switch (flags & 3) {
    case 0:
    case 1:
      // The limit applies to scripts alone; a whole file is passed on at its full length.
      if (rest.size() > tolp::fuzzing::MaxScriptBytes()) return;
      first = tolp::fuzzing::SmallPresentation(rest);
      break;
    case 2:
      first.assign(rest.begin(), rest.end());
      break;
    default:
      first = fixed;
      break;
  }

  Handle handles[2];
  const int handle_count = (flags & 4) ? 2 : 1;
  handles[0].file = &first;
  handles[1].file = (flags & 8) ? &fixed : &first;
  for (int i = 0; i < handle_count; ++i) {
    handles[i].h = tolp_new();
    Require(handles[i].h != nullptr, "no handle");
    Require(tolp_loaded(handles[i].h) == 0, "a new handle loaded");
    Require(tolp_last_error(handles[i].h) != nullptr && tolp_last_error_offset(handles[i].h) == -1,
            "a new handle with an error");
    // Set before the open, so it also tests that an empty handle accepts the setting.
    if (flags & 16) Require(tolp_set_pictures(handles[i].h, 0) == TOLP_OK, "pictures off");
    Open(handles[i], options);
  }

  for (int call = 0; call < kMaxCalls && !calls.done(); ++call) {
    const std::uint8_t op = calls.Byte();
    // The top bit of the call byte picks the handle, and falls back to the first when there is
    // just one. `other` is then the same handle as `x`.
    Handle& x = handles[(op & 0x80) && handle_count == 2 ? 1 : 0];
    Handle& other = handles[(op & 0x80) || handle_count == 1 ? 0 : 1];
    // The low seven bits choose among 19 calls; 17 has no case of its own and ends in the default,
    // which checks the handle as it stands.
    switch ((op & 0x7f) % 19) {
      case 0:
        Advance(x, calls, false);
        break;
      case 1:
        Advance(x, calls, true);
        break;
      case 2:
        TakeFrame(x, calls.Byte());
        break;
      case 3:
        TakeAudio(x);
        break;
      case 4:
        ScheduleKey(x, calls);
        break;
      case 5:
        LiveKey(x, calls);
        break;
      case 6: {
        const int paused = calls.Byte() & 1;
        const int status = tolp_set_paused(x.h, paused);
        CheckFailure(x, status);
        Require(status == (x.loaded ? TOLP_OK : TOLP_ERROR_NOT_LOADED), "a pause's status");
        Require(tolp_paused(x.h) == (x.loaded ? paused : 0), "paused is not what was set");
        break;
      }
      case 7: {
        const int status = tolp_restart(x.h);
        CheckFailure(x, status);
        if (x.loaded) {
          Require(status == TOLP_OK, "a loaded presentation that does not start again");
          Require(tolp_paused(x.h) == 0 && tolp_ended(x.h) == 0 && tolp_now_us(x.h) <= 0,
                  "a restart that is not the beginning");
          x.last_indices.clear();
          x.audio_taken = 0;
          x.audio_known = true;
          // A state saved before the restart may still be restored, but it no longer has to be
          // accepted.
          ++x.run;
        } else {
          CheckNotLoaded(x);
        }
        break;
      }
      case 8:
        Save(x);
        break;
      case 9:
        // The state stays on offer after a restart or a reopening, and is then treated as a
        // foreign one.
        if (!x.saved.empty()) Restore(x, x.saved, x.saved_run == x.run);
        break;
      case 10:
        // With one handle this is the same as restoring its own state. With two, the state counts
        // as foreign even when both opened the same file.
        if (!other.saved.empty()) Restore(x, other.saved, &other == &x && x.saved_run == x.run);
        break;
      case 11: {
        if (x.saved.empty()) break;
        // Edits a copy, so the good state remains for later calls.
        std::vector<std::uint8_t> state = x.saved;
        for (int n = 1 + (calls.Byte() & 7); n > 0; --n) {
          const std::size_t at = calls.Word() % state.size();
          // Setting the lowest bit makes the mask non-zero, so each edit changes its byte; two
          // edits at one position may still cancel out.
          state[at] ^= calls.Byte() | 1;
        }
        // The new size is below the old one and may be 0, in which case Restore passes a null
        // pointer.
        if (calls.Byte() & 1) state.resize(calls.Word() % state.size());
        Restore(x, state, false);
        break;
      }
      case 12:
        Restore(x, calls.Bytes(calls.Byte()), false);
        break;
      case 13:
        CheckDescription(x);
        break;
      case 14: {  // open again, with options of its own or none
        std::vector<std::string> again;
        if (calls.Byte() & 1) again = options;
        Open(x, again);
        break;
      }
      case 15:  // closed, and a new empty handle in its place
        // The order matters: both objects are released while the record still holds their
        // pointers. Only then is it reset, which also drops the saved state and the used budgets,
        // and the file is carried over for a later open.
        tolp_timeline_free(x.timeline);
        tolp_close(x.h);
        {
          const std::vector<std::uint8_t>* file = x.file;
          x = Handle();
          x.file = file;
        }
        x.h = tolp_new();
        Require(x.h != nullptr, "no handle");
        CheckNotLoaded(x);
        Require(tolp_restart(x.h) == TOLP_ERROR_NOT_LOADED, "a restart of a new handle");
        break;
      case 16:
        Require(tolp_set_pictures(x.h, calls.Byte() & 1) == TOLP_OK, "pictures set");
        // The change of pictures is counted as a new run, so a state saved before it is not
        // required to be accepted.
        ++x.run;
        break;
      case 18:
        TimelineCall(x, calls);
        break;
      default:
        if (x.loaded) {
          CheckRunTimes(x);
        } else {
          CheckNotLoaded(x);
        }
        break;
    }
  }
  for (int i = 0; i < handle_count; ++i) {
    tolp_timeline_free(handles[i].timeline);
    tolp_close(handles[i].h);
  }
  // Both must accept null; the code above relies on this, since it frees timelines that may never
  // have been made.
  tolp_close(nullptr);
  tolp_timeline_free(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Require(tolp_version() != nullptr && std::strlen(tolp_version()) > 0, "no version");
  Run(data, size);
  return 0;
}
