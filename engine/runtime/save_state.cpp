// Saved states: the run's fields written out, compressed, read back and checked before anything
// of the run changes.
#include "engine/runtime/save_state.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/deflate.h"
#include "engine/kernel/sha256.h"
#include "engine/sound/mixer.h"
#ifdef TOLP_HAVE_ZLIB
#include <zlib.h>
#endif

namespace tolp {
namespace {

// Turns a stepped run into one byte string and back. WriteSaveState gathers the fields through
// Writer and compresses them behind a plain header; ReadSaveState tests that header, inflates the
// rest and parses it through Reader into a separate SavedRun; ApplySaveState then copies an
// accepted SavedRun into the work area and the playback's fields. The stream carries no field
// names or tags, so the writing and reading code must name the same fields in the same order and
// widths. The large buffers are only checked while reading: SavedRun keeps the inflated bytes and
// the position of each block, and ApplySaveState decodes them from there.
constexpr char kMagic[8] = {'T', 'O', 'L', 'P', 'S', 'T', 'A', 'T'};
// Magic, version, SHA-256 and inflated length: 52 bytes, so the zlib stream begins at offset 52.
// The literal offsets 8, 12 and 44 in ReadSaveState follow from the same sizes and must change
// with them.
constexpr std::size_t kHeaderBytes = 8 + 4 + 32 + 8;
// No run has more fields than this once inflated (four planes, the display image and the
// composition buffer, with every word literal, and a generous key schedule).
constexpr std::uint64_t kMaxFieldBytes = std::uint64_t{64} << 20;
// Bounds the allocation made for a key count read from a state. A key record takes 30 bytes (8 + 8
// + 4 + 1 + 1 + 8), so this many take 31457280 bytes, which still fits within kMaxFieldBytes.
constexpr std::size_t kMaxKeys = 1u << 20;
// Stands alone when a field is out of its range, and is followed by a colon and the reason when
// the length or the stream is refused.
constexpr const char* kDamaged = "the saved state is damaged";

// ---- Writing.

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void U64(std::uint64_t v) { Raw(&v, 8); }
  void I32(std::int32_t v) { Raw(&v, 4); }
  void I64(std::int64_t v) { Raw(&v, 8); }
  // Floating-point values go out as their bit patterns, not as text, so a channel's fractional
  // position comes back exactly.
  void F64(double v) { Raw(&v, 8); }
  void F32(float v) { Raw(&v, 4); }
  void Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  // A large buffer: runs of equal 8-byte words (count with the top bit set, then the word)
  // and runs of literal words (count, then the words), then the bytes after the last word.
  void Block(const std::uint8_t* p, std::size_t n) {
    // Example: the ten words A A A A A B C D D D become the length 80, the count 0x80000005 with
    // one A, the count 5 with B C D D D as literals, and the closing 0. That is 8 + 12 + 44 + 4 =
    // 68 bytes in place of 80.
    U64(n);
    const std::size_t words = n / 8;
    std::size_t i = 0;
    std::size_t literal_from = 0;
    // Copies the word out with memcpy, as `p` need not be aligned for 8-byte reads.
    auto word = [&](std::size_t k) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * k, 8);
      return w;
    };
    // Writes the words from `literal_from` up to `to` as one literal run. It does not move
    // `literal_from`; the caller does that.
    auto flush_literals = [&](std::size_t to) {
      // An empty run must not be written: its count would be 0, which Reader::Block takes for the
      // end of the words.
      if (to == literal_from) return;
      U32(static_cast<std::uint32_t>(to - literal_from));
      Raw(p + 8 * literal_from, 8 * (to - literal_from));
    };
    while (i < words) {
      const std::uint64_t w = word(i);
      std::size_t j = i + 1;
      while (j < words && word(j) == w) ++j;
      // A repeat costs 12 bytes however long it is, but cuts the literals around it in two, which
      // can cost another 4-byte count. From four words (32 bytes) on it clearly pays; shorter
      // repeats stay among the literals.
      if (j - i >= 4) {
        // The literals gathered before the repeat go out first, since the reader fills the buffer
        // in stream order.
        flush_literals(i);
        // The top bit of a count marks a repeat, which leaves 31 bits for the length; a longer
        // repeat is split into several with the same word.
        for (std::size_t left = j - i; left != 0;) {
          const std::size_t run = left < 0x7FFFFFFF ? left : 0x7FFFFFFF;
          U32(0x80000000u | static_cast<std::uint32_t>(run));
          U64(w);
          left -= run;
        }
        literal_from = j;
      }
      i = j;
      if (i - literal_from >= 0x7FFFFFFF) flush_literals(i), literal_from = i;
    }
    flush_literals(words);
    U32(0);  // end of the words
    // The 0 to 7 bytes that do not fill a word follow without a count; the reader works out their
    // number from the block's length.
    Raw(p + 8 * words, n - 8 * words);
  }
  std::vector<std::uint8_t>& bytes() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

// Writes 14 bytes, member by member, so that no padding of the struct gets into the state.
// ReadWait reads them back in this order.
void WriteWait(Writer& w, const Wait& wait) {
  w.U8(static_cast<std::uint8_t>(wait.kind));
  w.U8(static_cast<std::uint8_t>(wait.sleep_for));
  w.U32(wait.sleep_ms);
  w.U32(wait.goal);
  w.I32(wait.mask);
}

// ---- Reading.

class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  // False from the first failed read on. Later reads then take nothing and the number readers
  // return 0, so a caller can parse a long row of fields and ask once at the end.
  bool ok() const { return ok_; }
  // Tells whether the fields used up the whole buffer; ReadSaveState refuses a state with bytes
  // left over.
  bool AtEnd() const { return pos_ == n_; }
  std::uint8_t U8() {
    std::uint8_t v = 0;
    Raw(&v, 1);
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    Raw(&v, 4);
    return v;
  }
  std::uint64_t U64() {
    std::uint64_t v = 0;
    Raw(&v, 8);
    return v;
  }
  std::int32_t I32() {
    std::int32_t v = 0;
    Raw(&v, 4);
    return v;
  }
  std::int64_t I64() {
    std::int64_t v = 0;
    Raw(&v, 8);
    return v;
  }
  double F64() {
    double v = 0;
    Raw(&v, 8);
    return v;
  }
  float F32() {
    float v = 0;
    Raw(&v, 4);
    return v;
  }
  bool Bool() {
    const std::uint8_t v = U8();
    // A byte other than 0 or 1 fails the reader, as WriteSaveState writes flags as exactly these
    // two values.
    if (v > 1) ok_ = false;
    return v == 1;
  }
  void Raw(void* out, std::size_t n) {
    // Compares with the bytes that remain rather than testing `pos_ + n`, which could wrap for a
    // huge `n`. This relies on `pos_` not exceeding `n_`. On failure `out` is left as it was.
    if (!ok_ || n_ - pos_ < n) {
      ok_ = false;
      return;
    }
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
  }
  std::size_t pos() const { return pos_; }
  // Does not check `pos`: it must be a value that pos() gave for the same bytes, since a position
  // beyond the end would make `n_ - pos_` wrap.
  void Seek(std::size_t pos) { pos_ = pos; }
  // A block of exactly `expected` bytes into `out`; with `out` null, only checked.
  void Block(std::uint8_t* out, std::size_t expected) {
    // The stored length must equal the size the caller expects, so a block cannot overrun its
    // buffer. A mismatch also keeps the loop below from starting.
    if (U64() != expected) ok_ = false;
    const std::size_t words = expected / 8;
    std::size_t at = 0;
    // Ends on any input: each pass takes at least the 4 bytes of a count or fails the reader.
    while (ok_) {
      const std::uint32_t count = U32();
      if (count == 0) break;
      const std::size_t run = count & 0x7FFFFFFFu;
      // `at` stays at or below `words`, so the subtraction cannot wrap. With 10 words expected and
      // 7 filled, a run of 4 is refused before anything is written for it.
      if (run > words - at) {
        ok_ = false;
        break;
      }
      if (count & 0x80000000u) {
        std::uint64_t w = 0;
        Raw(&w, 8);
        if (out) {
          for (std::size_t k = 0; k < run; ++k) std::memcpy(out + 8 * (at + k), &w, 8);
        }
      } else {
        Skip(out ? out + 8 * at : nullptr, 8 * run);
      }
      at += run;
    }
    // The closing 0 may come too early; a block that leaves words unfilled is refused.
    if (at != words) ok_ = false;
    Skip(out ? out + 8 * words : nullptr, expected - 8 * words);
  }
  // Reads into `out`, or with `out` null steps over the bytes under the same bounds test, so that
  // checking a block and decoding it accept the same input.
  void Skip(void* out, std::size_t n) {
    if (out) {
      Raw(out, n);
    } else if (!ok_ || n_ - pos_ < n) {
      ok_ = false;
    } else {
      pos_ += n;
    }
  }
  void Fail() { ok_ = false; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// False when either kind is above the highest one accepted. All 14 bytes are read before the test,
// so the reader stands at the next field whatever the result.
bool ReadWait(Reader& r, Wait& wait) {
  const std::uint8_t kind = r.U8();
  const std::uint8_t sleep_for = r.U8();
  wait.sleep_ms = r.U32();
  wait.goal = r.U32();
  wait.mask = r.I32();
  // The kinds are compared as bytes before they are cast, so that no value outside the
  // enumerations gets into `wait`. The bytes are unsigned, so an upper bound is enough.
  if (kind > static_cast<std::uint8_t>(WaitKind::kChannels) ||
      sleep_for > static_cast<std::uint8_t>(SleepFor::kPacing)) {
    return false;
  }
  wait.kind = static_cast<WaitKind>(kind);
  wait.sleep_for = static_cast<SleepFor>(sleep_for);
  return true;
}

// ---- Compression: zlib where the build has it; elsewhere the core's own deflater and inflater
// (engine/kernel/deflate.h), which write and read the same zlib streams.

bool Compress(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
#ifdef TOLP_HAVE_ZLIB
  // `out` already holds the header, so the stream is appended behind it: room for the worst case
  // is added first, then cut to the length that compress2 reports.
  const std::size_t start = out.size();
  uLongf length = compressBound(static_cast<uLong>(in.size()));
  out.resize(start + length);
  // Level 1 is zlib's fastest. Long repeats in the large buffers have already been shortened by
  // Writer::Block.
  if (compress2(out.data() + start, &length, in.data(), static_cast<uLong>(in.size()), 1) != Z_OK)
    return false;
  out.resize(start + length);
  return true;
#else
  kernel::ZlibCompress(in, out);
  return true;
#endif
}

// Inflates exactly `expected` bytes; false, with the reason in `why`, for anything else (a
// damaged stream, a wrong length, bytes after the stream).
bool Decompress(const std::uint8_t* in, std::size_t n, std::size_t expected,
                std::vector<std::uint8_t>& out, std::string& why) {
#ifdef TOLP_HAVE_ZLIB
  // No deflate stream gives more than 1032 bytes per byte of it: a length beyond that is refused
  // before the fields are allocated.
  if (expected / 1032 > n) {
    why = "the stream is too short for the length it should give";
    return false;
  }
  // The output has its full size from the start, so a single inflate call with Z_FINISH can do the
  // whole stream.
  out.resize(expected);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(expected);
  const int result = inflate(&z, Z_FINISH);
  // Three things must hold together: the stream reached its end (which includes zlib's checksum
  // test), it filled the output exactly, and no input is left behind it.
  const bool ok = result == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
  if (!ok) {
    why = z.msg                    ? z.msg
          : result == Z_STREAM_END ? "other bytes follow the stream"
          : z.avail_out == 0       ? "the stream gives more bytes than its length says"
                                   : "the stream is cut short";
  }
  // Comes after `why` is set, since `z.msg` is read from the stream object; it runs on failure
  // too, to release zlib's memory.
  inflateEnd(&z);
  return ok;
#else
  return kernel::ZlibInflate(std::span<const std::uint8_t>(in, n), expected, out, &why);
#endif
}

// Callers may pass a null `error` when they do not want the reason.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

// The digest is kept beside the address of the text it was taken of and worked out again when that
// address differs. The cache is written even though `wa` is const.
const kernel::Sha256Digest& FileDigest(const WorkArea& wa) {
  PresentationFile& file = const_cast<PresentationFile&>(wa.file);
  if (file.digest_of != file.script_text.get()) {
    file.digest = kernel::Sha256(file.script_text.get(), file.script_length);
    file.digest_of = file.script_text.get();
  }
  return file.digest;
}

/// Everything a state holds, read and checked.
struct SavedRun {
  // The interpreter.
  ScriptPos script_cursor = 0;
  std::int32_t loop_depth = 0;
  std::array<LoopFrame, kLoopStackSize> loop_stack{};
  std::int32_t halted = 0;
  std::array<std::int32_t, kVariableCount> variables{};
  std::array<ScriptPos, kCallStackSize> call_stack{};
  std::int32_t call_depth = 0;
  std::uint32_t timer_start = 0;
  std::uint32_t pacing_count = 0;
  Wait wait;
  std::uint64_t stop_checks = 0;
  std::uint32_t random_seed = 0;
  float time_scale = 0;
  std::uint32_t running = 0;
  std::uint32_t blit_request = 0;
  // The pages.
  std::int32_t draw_page = 0;
  std::int32_t shown_page = 0;
  std::int32_t dirty = 0;
  bool pages_equal = false;
  std::int32_t roll_offset = 0;
  std::int32_t roll_mode = 0;
  // In the order left, top, right, bottom, as WriteSaveState writes them and ApplySaveState
  // assigns them.
  std::array<std::int32_t, 4> mask{};
  std::array<bool, 4> planes{};           // work 0, work 1, view 0, view 1: saved (allocated)
  std::array<std::size_t, 4> plane_at{};  // where each plane's block begins in `bytes`
  // The palettes and the display.
  graphics::Palette palette{};
  std::int32_t palette_changed = 0;
  std::int32_t palette_base = 0;
  std::size_t display_image_at = 0;
  std::size_t composition_at = 0;
  graphics::DisplayPalette display_palette{};
  bool palette_marked = false;
  // The sound.
  sound::AdpcmState adpcm;
  double rate_step = 0;
  std::array<sound::Channel, sound::kChannelCount> channels{};
  // The keys.
  std::array<std::uint8_t, 256> key_state{};
  std::array<std::uint8_t, 256> typed_keys{};
  std::int32_t window_active = 0;
  std::array<std::uint8_t, 256> input_down{};
  std::array<std::uint8_t, 256> input_typed{};
  PlaybackFields fields;
  std::vector<std::uint8_t> bytes;  // the fields as inflated (the blocks are read from here)
};

// Defined here because the header only declares SavedRun, and deleting it needs the complete type.
void SavedRunDeleter::operator()(SavedRun* run) const { delete run; }

// Returns the header and the compressed fields, or an empty vector when compression fails. Adding,
// removing or moving a field here needs the same change in ReadSaveState and a new
// kSaveStateVersion, as older states would otherwise be read out of step.
std::vector<std::uint8_t> WriteSaveState(const WorkArea& wa, const PlaybackFields& fields) {
  Writer w;
  const Interpreter& in = wa.interp;
  w.U64(in.script_cursor);
  w.I32(in.loop_depth);
  // The whole stack is written, frames above the current depth included, so its size in the stream
  // does not depend on the depth.
  for (const LoopFrame& f : in.loop_stack) {
    w.I32(f.count);
    w.U64(f.position);
  }
  w.I32(in.halted);
  w.Raw(in.variables.data(), sizeof(in.variables));
  w.I32(in.call_depth);
  for (ScriptPos p : in.call_stack) w.U64(p);
  w.U32(in.timer_start);
  w.U32(in.pacing_count);
  WriteWait(w, in.wait);
  w.U64(in.stop_checks);
  w.U32(in.random_seed);
  w.F32(wa.file.time_scale);
  w.U32(wa.run.running.load());
  w.U32(wa.display.blit_request.load());

  const graphics::Pages& pages = wa.graphics.pages;
  w.I32(pages.draw_page);
  w.I32(pages.shown_page);
  w.I32(pages.dirty);
  w.U8(pages.pages_equal ? 1 : 0);
  w.I32(pages.roll_offset);
  w.I32(pages.roll_mode);
  w.I32(pages.mask_left);
  w.I32(pages.mask_top);
  w.I32(pages.mask_right);
  w.I32(pages.mask_bottom);
  const graphics::Plane* planes[4] = {&pages.work_plane[0], &pages.work_plane[1],
                                      &pages.view_plane[0], &pages.view_plane[1]};
  // A flag goes before each plane, as a plane may be unallocated; a block follows only when the
  // flag is 1.
  for (const graphics::Plane* plane : planes) {
    w.U8(*plane ? 1 : 0);
    if (*plane) w.Block(plane->get(), graphics::kPlaneBytes);
  }

  const graphics::PaletteState& palettes = wa.graphics.palettes;
  for (const graphics::PaletteEntry& e : palettes.palette) {
    w.I32(e.red);
    w.I32(e.green);
    w.I32(e.blue);
  }
  w.I32(palettes.palette_changed);
  w.I32(palettes.palette_base);
  {
    // The const is cast away to lock `section`. The image, the composition buffer and the palette
    // are copied under one lock so that they belong to the same moment.
    graphics::Display& display = const_cast<graphics::Display&>(wa.graphics.display);
    std::lock_guard lock(display.section);
    w.Block(display.display_image.data(), display.display_image.size());
    w.Block(display.composition.data(), display.composition.size());
    for (const auto& entry : display.display_palette) w.Raw(entry.data(), entry.size());
    w.U8(display.palette_marked ? 1 : 0);
  }

  w.U8(static_cast<std::uint8_t>(wa.sound.adpcm.step_index));
  w.I32(wa.sound.adpcm.predictor);
  w.F64(sound::RateStep(wa.mixer));
  // The `data` pointer of a channel is not written, as an address means nothing to a later run;
  // ReadSaveState finds it again from the sound's number.
  for (const sound::Channel& c : sound::ChannelSnapshot(wa.mixer)) {
    w.I32(c.active);
    w.I32(c.loop);
    w.I32(c.sound);
    w.F64(c.position);
    w.U32(c.length);
  }

  w.Raw(wa.keys.key_state.data(), 256);
  w.Raw(wa.keys.typed_keys.data(), 256);
  w.I32(wa.keys.window_active.load());
  std::array<std::uint8_t, 256> down{};
  std::array<std::uint8_t, 256> typed{};
  wa.keys.input.SnapshotKeyState(down);
  wa.keys.input.SnapshotTyped(typed);
  w.Raw(down.data(), 256);
  w.Raw(typed.data(), 256);

  w.I64(fields.clock_us);
  w.I64(fields.origin_us);
  w.U8(fields.settled ? 1 : 0);
  w.U8(fields.wait_pending ? 1 : 0);
  WriteWait(w, fields.pending);
  w.I64(fields.halt_us);
  w.I64(fields.ran_off_us);
  w.U8(fields.frame_taken ? 1 : 0);
  w.I64(fields.paused_total_us);
  w.I64(fields.last_target_us);
  w.U8(fields.paused ? 1 : 0);
  w.I64(fields.timeline_origin_us);
  w.I64(fields.samples_pulled);
  // The count comes first so that the reader can size its vectors. `key_states` runs parallel to
  // `keys` and must be at least as long.
  w.U64(fields.keys.size());
  for (std::size_t i = 0; i < fields.keys.size(); ++i) {
    const KeyEvent& k = fields.keys[i];
    w.I64(k.at_us);
    w.I64(k.hold_us);
    w.I32(k.virtual_key);
    w.U8(k.character);
    w.U8(static_cast<std::uint8_t>(fields.key_states[i].phase));
    w.U64(fields.key_states[i].batch);
  }
  w.U64(fields.key_batch);

  // The header stays uncompressed, so a state of another version or file is refused before
  // anything is inflated.
  std::vector<std::uint8_t> out(kMagic, kMagic + 8);
  const std::uint32_t version = kSaveStateVersion;
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&version),
             reinterpret_cast<const std::uint8_t*>(&version) + 4);
  const kernel::Sha256Digest& digest = FileDigest(wa);
  out.insert(out.end(), digest.begin(), digest.end());
  // The length before compression, which the reader needs to size its buffer and to tell whether
  // the stream gave exactly that much.
  const std::uint64_t length = w.bytes().size();
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&length),
             reinterpret_cast<const std::uint8_t*>(&length) + 8);
  if (!Compress(w.bytes(), out)) return {};
  return out;
}

// Parses into a new SavedRun, which is returned only if the values, the reader and the end of the
// bytes all pass the test at the end. Until then a failed check is merely noted and reading goes
// on.
SavedRunPtr ReadSaveState(std::span<const std::uint8_t> state, const WorkArea& wa,
                          std::string* error) {
  if (!wa.file.script_text) {
    SetError(error, "no presentation is loaded");
    return nullptr;
  }
  // The size is tested first, so that the reads at fixed offsets below stay within the header.
  if (state.size() < kHeaderBytes || std::memcmp(state.data(), kMagic, 8) != 0) {
    SetError(error, "not a saved state of a presentation");
    return nullptr;
  }
  std::uint32_t version;
  std::memcpy(&version, state.data() + 8, 4);
  if (version != kSaveStateVersion) {
    SetError(error, "the saved state has format version " + std::to_string(version) +
                        "; this build reads version " + std::to_string(kSaveStateVersion));
    return nullptr;
  }
  const kernel::Sha256Digest& digest = FileDigest(wa);
  if (std::memcmp(state.data() + 12, digest.data(), digest.size()) != 0) {
    SetError(error, "the saved state is of another presentation file (its SHA-256 differs)");
    return nullptr;
  }
  std::uint64_t length;
  std::memcpy(&length, state.data() + 44, 8);
  std::vector<std::uint8_t> bytes;
  // Tested before the length is narrowed to size_t and before memory is taken for it.
  if (length > kMaxFieldBytes) {
    SetError(error, std::string(kDamaged) + ": its length is more than a run can have");
    return nullptr;
  }
  std::string why;
  if (!Decompress(state.data() + kHeaderBytes, state.size() - kHeaderBytes,
                  static_cast<std::size_t>(length), bytes, why)) {
    SetError(error, std::string(kDamaged) + ": " + why);
    return nullptr;
  }

  SavedRunPtr run(new SavedRun);
  SavedRun& s = *run;
  // The run takes over the bytes, because the block positions noted below refer to them and
  // ApplySaveState reads them again.
  s.bytes = std::move(bytes);
  Reader r(s.bytes.data(), s.bytes.size());
  const std::size_t end = wa.file.script_length;
  bool valid = true;
  // Once false, `valid` stays false. The condition is worked out before the call, so one that
  // depends on an earlier check needs its own guard, as `times_near` has below.
  auto check = [&](bool condition) { valid = valid && condition; };

  s.script_cursor = r.U64();
  // A cursor equal to the length is allowed: it stands just behind the last byte of the file.
  check(s.script_cursor <= end);
  s.loop_depth = r.I32();
  // A depth counts the frames in use, so one equal to the stack's size means a full stack and is
  // accepted.
  check(s.loop_depth >= 0 && s.loop_depth <= kLoopStackSize);
  for (LoopFrame& f : s.loop_stack) {
    f.count = r.I32();
    f.position = r.U64();
    check(f.position <= end);
  }
  s.halted = r.I32();
  r.Raw(s.variables.data(), sizeof(s.variables));
  s.call_depth = r.I32();
  check(s.call_depth >= 0 && s.call_depth <= kCallStackSize);
  for (ScriptPos& p : s.call_stack) {
    p = r.U64();
    check(p <= end);
  }
  s.timer_start = r.U32();
  s.pacing_count = r.U32();
  check(ReadWait(r, s.wait));
  s.stop_checks = r.U64();
  s.random_seed = r.U32();
  s.time_scale = r.F32();
  s.running = r.U32();
  check(s.running <= 1);
  s.blit_request = r.U32();
  check(s.blit_request <= 1);

  s.draw_page = r.I32();
  s.shown_page = r.I32();
  check(s.draw_page >= 0 && s.draw_page <= 1 && s.shown_page >= 0 && s.shown_page <= 1);
  s.dirty = r.I32();
  s.pages_equal = r.Bool();
  s.roll_offset = r.I32();
  s.roll_mode = r.I32();
  for (std::int32_t& m : s.mask) m = r.I32();
  for (std::size_t i = 0; i < 4; ++i) {
    s.planes[i] = r.Bool();
    if (!s.planes[i]) continue;
    // Noted behind the flag and before the block's length, where Reader::Block must start again
    // when the plane is decoded.
    s.plane_at[i] = r.pos();
    r.Block(nullptr, graphics::kPlaneBytes);
  }
  // The pages of a loaded presentation are all allocated, or (released) none.
  for (bool saved : s.planes) check(saved == s.planes[0]);

  for (graphics::PaletteEntry& e : s.palette) {
    e.red = r.I32();
    e.green = r.I32();
    e.blue = r.I32();
  }
  s.palette_changed = r.I32();
  s.palette_base = r.I32();
  check(s.palette_base >= 0 && s.palette_base < graphics::kMaxPalettes);
  s.display_image_at = r.pos();
  r.Block(nullptr, graphics::kPlaneBytes);
  s.composition_at = r.pos();
  r.Block(nullptr, graphics::kCompositionBytes);
  for (auto& entry : s.display_palette) r.Raw(entry.data(), entry.size());
  s.palette_marked = r.Bool();

  const std::uint8_t step_index = r.U8();
  // A negative index is caught too: -1 would be stored as 255, which is above 48.
  check(step_index <= 48);
  s.adpcm.step_index = static_cast<std::int8_t>(step_index);
  s.adpcm.predictor = r.I32();
  check(s.adpcm.predictor >= -1024 && s.adpcm.predictor <= 1023);
  s.rate_step = r.F64();
  // Allows the steps of rates from 0 up to the largest 32-bit unsigned number of hertz. A NaN
  // fails both comparisons and is refused.
  check(s.rate_step >= 0 && s.rate_step <= 4294967295.0 * sound::kRateStepPerHz);
  for (sound::Channel& c : s.channels) {
    c.active = r.I32();
    c.loop = r.I32();
    c.sound = r.I32();
    c.position = r.F64();
    c.length = r.U32();
    check((c.active == 0 || c.active == 1) && (c.loop == 0 || c.loop == 1));
    check(c.sound >= 0 && c.sound < sound::kMaxSounds);
    // The sound's number is used as an index on the next line, so the loop must stop once a check
    // has failed. The fields read after that are out of step, but the state is already refused.
    if (!valid) break;
    const sound::SoundEntry& entry = wa.sound.sounds[static_cast<std::size_t>(c.sound)];
    // A channel that plays reads its sound's samples at its position: both must fit the sound
    // this file gives.
    if (c.active) {
      check(sound::SoundSamples(entry) != nullptr && c.length == entry.length);
      // The position must be below the length, so a playing channel whose sound has length 0 is
      // refused, as is a NaN position.
      check(c.position >= 0 && c.position < static_cast<double>(c.length));
    }
    c.data = sound::SoundSamples(entry);
  }

  r.Raw(s.key_state.data(), 256);
  r.Raw(s.typed_keys.data(), 256);
  s.window_active = r.I32();
  r.Raw(s.input_down.data(), 256);
  r.Raw(s.input_typed.data(), 256);

  PlaybackFields& f = s.fields;
  f.clock_us = r.I64();
  f.origin_us = r.I64();
  f.settled = r.Bool();
  f.wait_pending = r.Bool();
  check(ReadWait(r, f.pending));
  f.halt_us = r.I64();
  f.ran_off_us = r.I64();
  f.frame_taken = r.Bool();
  f.paused_total_us = r.I64();
  f.last_target_us = r.I64();
  f.paused = r.Bool();
  f.timeline_origin_us = r.I64();
  f.samples_pulled = r.I64();
  check(f.samples_pulled >= 0);
  const std::uint64_t keys = r.U64();
  check(keys <= kMaxKeys);
  // The count must have passed its check before it sizes the vectors; otherwise a damaged count
  // could ask for a huge allocation.
  if (valid && r.ok()) {
    f.keys.resize(static_cast<std::size_t>(keys));
    f.key_states.resize(static_cast<std::size_t>(keys));
    for (std::size_t i = 0; i < keys && r.ok(); ++i) {
      KeyEvent& k = f.keys[i];
      k.at_us = r.I64();
      k.hold_us = r.I64();
      k.virtual_key = r.I32();
      k.character = r.U8();
      const std::uint8_t phase = r.U8();
      check(phase <= static_cast<std::uint8_t>(KeySchedule::Phase::kDone));
      f.key_states[i].phase = static_cast<KeySchedule::Phase>(phase);
      f.key_states[i].batch = r.U64();
    }
  }
  f.key_batch = r.U64();
  // The times stay far from the limits of their arithmetic, and the sound timeline is where
  // the clock leaves it after every advance (so that the next pull is of the samples due).
  constexpr std::int64_t kFar = std::int64_t{1} << 50;  // 35 years of microseconds
  const auto near = [&](std::int64_t v) { return v > -kFar && v < kFar; };
  // Kept apart because the subtraction below needs it: with both times within 2^50 of zero their
  // difference is below 2^51 and cannot overflow.
  const bool times_near = near(f.clock_us) && near(f.origin_us) && near(f.timeline_origin_us);
  check(times_near);
  // The default -1 of `halt_us` and `ran_off_us` lies within these limits, so a run that has not
  // ended passes.
  check(near(f.paused_total_us) && near(f.last_target_us) && near(f.halt_us) && near(f.ran_off_us));
  // With the clock at 1500000 and the timeline's origin at 500000, one second has passed, so
  // `samples_pulled` must equal kOutputRateHz. The division by the rate bounds the difference so
  // that the multiplication cannot overflow; the last division rounds down.
  check(times_near && f.timeline_origin_us <= f.clock_us &&
        f.clock_us - f.timeline_origin_us <= INT64_MAX / kernel::kOutputRateHz &&
        f.samples_pulled == (f.clock_us - f.timeline_origin_us) * kernel::kOutputRateHz / 1000000);
  for (const KeyEvent& k : f.keys) check(near(k.at_us) && near(k.hold_us));

  if (!valid || !r.ok() || !r.AtEnd()) {
    SetError(error, kDamaged);
    return nullptr;
  }
  return run;
}

// `s` must come from ReadSaveState for this `wa` with the same file still loaded: the channels
// hold pointers to sample data looked up there, and no value is checked again here.
void ApplySaveState(const SavedRun& s, WorkArea& wa, PlaybackFields& fields) {
  Interpreter& in = wa.interp;
  in.script_cursor = s.script_cursor;
  in.loop_depth = s.loop_depth;
  in.loop_stack = s.loop_stack;
  in.halted = s.halted;
  in.variables = s.variables;
  in.call_stack = s.call_stack;
  in.call_depth = s.call_depth;
  in.timer_start = s.timer_start;
  in.pacing_count = s.pacing_count;
  in.wait = s.wait;
  in.stop_checks = s.stop_checks;
  in.random_seed = s.random_seed;
  wa.file.time_scale = s.time_scale;
  wa.run.running.store(s.running);
  wa.display.blit_request.store(s.blit_request);

  graphics::Pages& pages = wa.graphics.pages;
  pages.draw_page = s.draw_page;
  pages.shown_page = s.shown_page;
  pages.dirty = s.dirty;
  pages.pages_equal = s.pages_equal;
  pages.roll_offset = s.roll_offset;
  pages.roll_mode = s.roll_mode;
  pages.mask_left = s.mask[0];
  pages.mask_top = s.mask[1];
  pages.mask_right = s.mask[2];
  pages.mask_bottom = s.mask[3];
  graphics::Plane* planes[4] = {&pages.work_plane[0], &pages.work_plane[1], &pages.view_plane[0],
                                &pages.view_plane[1]};
  // The blocks were checked by ReadSaveState: they are decoded straight into their buffers.
  Reader blocks(s.bytes.data(), s.bytes.size());
  for (std::size_t i = 0; i < 4; ++i) {
    // A plane that was unallocated when saved is released, so that the work area matches the saved
    // run; a plane that already exists is otherwise reused.
    if (!s.planes[i]) {
      planes[i]->reset();
      continue;
    }
    if (!*planes[i]) *planes[i] = graphics::NewPlane();
    if (!*planes[i]) throw std::bad_alloc();
    blocks.Seek(s.plane_at[i]);
    blocks.Block(planes[i]->get(), graphics::kPlaneBytes);
  }

  graphics::PaletteState& palettes = wa.graphics.palettes;
  palettes.palette = s.palette;
  palettes.palette_changed = s.palette_changed;
  palettes.palette_base = s.palette_base;
  {
    graphics::Display& display = wa.graphics.display;
    // Held until the image, the composition buffer and the palette are all replaced, so that
    // another holder of the lock does not see a mixture of the old and new display.
    std::lock_guard lock(display.section);
    blocks.Seek(s.display_image_at);
    blocks.Block(display.display_image.data(), display.display_image.size());
    blocks.Seek(s.composition_at);
    blocks.Block(display.composition.data(), display.composition.size());
    display.display_palette = s.display_palette;
    display.palette_marked = s.palette_marked;
  }

  wa.sound.adpcm = s.adpcm;
  wa.mixer.rate_step.store(s.rate_step);
  {
    // The channels are replaced together under the mixer's lock; the rate is stored separately
    // just before it.
    std::lock_guard lock(*wa.mixer.section);
    wa.mixer.channels = s.channels;
  }

  wa.keys.key_state = s.key_state;
  wa.keys.typed_keys = s.typed_keys;
  wa.keys.window_active.store(s.window_active);
  wa.keys.input.Restore(s.input_down, s.input_typed);
  // Copied, not moved: `s` stays whole and can be applied again.
  fields = s.fields;
}

}  // namespace tolp
