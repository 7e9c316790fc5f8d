// A run's state, its times relative to its clock, compared look against look (Brent's method).
#include "engine/runtime/run_repeat.h"

#include <array>
#include <cstring>
#include <span>
#include <type_traits>

namespace tolp {
namespace {

// Writes fields one after the other into a buffer large enough for the largest state.
class StateWriter {
 public:
  // The buffer keeps its size from look to look (nothing is cleared); `used` is the length.
  StateWriter(std::vector<std::uint8_t>& out, std::size_t& used) : out_(out), used_(used) {
    if (out_.size() < kMaxSmallBytes) out_.resize(kMaxSmallBytes);
  }
  ~StateWriter() { used_ = at_; }
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  /// The bytes written so far.
  std::size_t written() const { return at_; }

  template <typename T>
  void Put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    Bytes(&value, sizeof(T));
  }
  template <typename T>
  void PutSpan(std::span<const T> values) {
    static_assert(std::is_trivially_copyable_v<T>);
    Bytes(values.data(), values.size_bytes());
  }

 private:
  // The interpreter's stacks whole (12 and 8 bytes a frame) and every other field with room.
  static constexpr std::size_t kMaxSmallBytes =
      kLoopStackSize * 12 + kCallStackSize * 8 + kVariableCount * 4 + 8192;
  void Bytes(const void* p, std::size_t n) {
    if (at_ + n > out_.size()) out_.resize(at_ + n);
    std::memcpy(out_.data() + at_, p, n);
    at_ += n;
  }
  std::vector<std::uint8_t>& out_;
  std::size_t& used_;
  std::size_t at_ = 0;
};

void PutWait(StateWriter& out, const Wait& w) {
  out.Put(w.kind);
  out.Put(w.sleep_for);
  out.Put(w.sleep_ms);
  out.Put(w.goal);
  out.Put(w.mask);
}

// A digest of the fields: four lanes of eight bytes each, which do not wait on one another,
// folded together at the end with the bytes left over.
std::uint64_t Digest(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;
  std::array<std::uint64_t, 4> lane = {0x9E3779B97F4A7C15ull ^ n, 0xC2B2AE3D27D4EB4Full,
                                       0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, bytes + i + 8 * k, 8);
      lane[k] = (lane[k] ^ w) * kMultiplier;
      lane[k] ^= lane[k] >> 32;
    }
  }
  std::uint64_t h = lane[0];
  for (std::size_t k = 1; k < 4; ++k) {
    h = (h ^ lane[k]) * kMultiplier;
    h ^= h >> 32;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    h = (h ^ w) * kMultiplier;
    h ^= h >> 32;
  }
  for (; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

// Everything but the large buffers, times relative to the clock and to the sample time. The
// fields that change from look to look in most runs come first, the first `head` bytes.
void PutSmall(std::vector<std::uint8_t>& bytes, std::size_t& used, std::size_t& head,
              const WorkArea& wa) {
  StateWriter out(bytes, used);
  const Interpreter& in = wa.interp;
  const std::int64_t now = RunClock(wa).NowMicros();
  out.Put(now % 10000);  // where the clock stands within its hundredth
  out.Put(static_cast<std::uint32_t>(ReadRunClock(wa) - in.timer_start));
  out.Put(in.script_cursor);
  out.Put(in.halted);
  out.Put(in.pacing_count);
  PutWait(out, in.wait);
  out.Put(in.random_seed);
  out.Put(wa.display.blit_request.load());
  head = out.written();

  out.Put(in.loop_depth);
  const auto loops = static_cast<std::size_t>(in.loop_depth < 0 ? 0 : in.loop_depth);
  for (std::size_t i = 0; i < loops && i < in.loop_stack.size(); ++i) {
    out.Put(in.loop_stack[i].count);
    out.Put(static_cast<std::uint64_t>(in.loop_stack[i].position));
  }
  out.Put(in.call_depth);
  const auto calls = static_cast<std::size_t>(in.call_depth < 0 ? 0 : in.call_depth);
  out.PutSpan<ScriptPos>(std::span(in.call_stack).first(std::min(calls, in.call_stack.size())));
  out.PutSpan<std::int32_t>(in.variables);
  out.Put(wa.file.time_scale);

  const graphics::Pages& pages = wa.graphics.pages;
  out.Put(pages.draw_page);
  out.Put(pages.shown_page);
  out.Put(pages.dirty);
  out.Put(pages.pages_equal);
  out.Put(pages.roll_offset);
  out.Put(pages.roll_mode);
  out.Put(pages.mask_left);
  out.Put(pages.mask_top);
  out.Put(pages.mask_right);
  out.Put(pages.mask_bottom);
  for (const graphics::Plane& p : pages.work_plane) out.Put(p != nullptr);
  for (const graphics::Plane& p : pages.view_plane) out.Put(p != nullptr);
  const graphics::PaletteState& palettes = wa.graphics.palettes;
  for (const graphics::PaletteEntry& e : palettes.palette) {
    out.Put(e.red);
    out.Put(e.green);
    out.Put(e.blue);
  }
  out.Put(palettes.palette_changed);
  out.Put(palettes.palette_base);
  const graphics::DecoderState& decoder = wa.graphics.decoder;
  out.PutSpan<std::int32_t>(decoder.plane_latch);
  out.Put(decoder.decode_pos);
  out.Put(decoder.decode_interlace);
  for (const auto& e : wa.graphics.display.display_palette) out.PutSpan<std::uint8_t>(e);
  out.Put(wa.graphics.display.palette_marked);

  out.PutSpan<std::uint8_t>(wa.keys.key_state);
  out.PutSpan<std::uint8_t>(wa.keys.typed_keys);
  out.Put(wa.keys.window_active.load());

  for (const sound::Channel& c : wa.mixer.channels) {
    out.Put(c.active);
    out.Put(c.loop);
    out.Put(c.sound);
    out.Put(c.position);
    out.Put(c.length);
  }
  out.Put(wa.mixer.rate_step.load());
}

// The keyboard input (keys down, characters typed and not taken) as a snapshot of it has it.
struct InputSnapshot {
  std::array<std::uint8_t, 256> down;
  std::array<std::uint8_t, 256> typed;
};

// The large buffers of the run, one after the other: the four planes, the display image, the
// composition buffer, the stored palettes, and the keyboard input (into `input`), which in a
// run no key reaches only a key test changes; none of them is part of the fields' digest.
template <typename Visit>
void ForLarge(const WorkArea& wa, InputSnapshot& input, Visit&& visit) {
  const graphics::Pages& pages = wa.graphics.pages;
  for (const graphics::Plane& p : pages.work_plane) {
    if (p) visit(p.get(), std::size_t{graphics::kPlaneBytes});
  }
  for (const graphics::Plane& p : pages.view_plane) {
    if (p) visit(p.get(), std::size_t{graphics::kPlaneBytes});
  }
  const graphics::Display& display = wa.graphics.display;
  visit(display.display_image.data(), display.display_image.size());
  visit(display.composition.data(), display.composition.size());
  const auto& stored = wa.graphics.palettes.palettes;
  visit(reinterpret_cast<const std::uint8_t*>(stored.data()), sizeof stored);
  wa.keys.input.SnapshotKeyState(input.down);
  wa.keys.input.SnapshotTyped(input.typed);
  visit(input.down.data(), input.down.size());
  visit(input.typed.data(), input.typed.size());
}

bool AnyChannelPlays(const WorkArea& wa) {
  for (const sound::Channel& c : wa.mixer.channels) {
    if (c.active) return true;
  }
  return false;
}

}  // namespace

void RunRepeatWatch::Forget() {
  have_anchor_ = false;
  // A table grown large is dropped rather than cleared (clearing walks all its buckets).
  if (seen_.size() > 64) {
    seen_ = {};
  } else {
    seen_.clear();
  }
}

void RunRepeatWatch::KeepAnchor(const WorkArea& wa, std::int64_t t_us) {
  small_.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_used_));
  InputSnapshot input;
  std::size_t total = 0;
  ForLarge(wa, input, [&](const std::uint8_t*, std::size_t n) { total += n; });
  // The same size from look to look: no new memory after the first, and none cleared (every
  // byte is copied into at once).
  if (large_size_ != total) {
    large_.reset(new std::uint8_t[total]);
    large_size_ = total;
  }
  std::size_t at = 0;
  ForLarge(wa, input, [&](const std::uint8_t* p, std::size_t n) {
    std::memcpy(large_.get() + at, p, n);
    at += n;
  });
  have_anchor_ = true;
  anchor_t_us_ = t_us;
}

bool RunRepeatWatch::SameLarge(const WorkArea& wa) const {
  InputSnapshot input;
  bool same = true;
  std::size_t at = 0;
  ForLarge(wa, input, [&](const std::uint8_t* p, std::size_t n) {
    if (same && (at + n > large_size_ || std::memcmp(large_.get() + at, p, n) != 0)) {
      same = false;
    }
    at += n;
  });
  return same && at == large_size_;
}

std::uint64_t RunRepeatWatch::FieldsDigest(std::size_t head) {
  // The fields behind the head are digested again only when they differ from the last look's.
  const std::uint8_t* tail = scratch_.data() + head;
  const std::size_t tail_bytes = scratch_used_ - head;
  if (!have_tail_ || tail_bytes != tail_.size() ||
      std::memcmp(tail, tail_.data(), tail_bytes) != 0) {
    tail_.assign(tail, tail + tail_bytes);
    tail_digest_ = Digest(tail, tail_bytes);
    have_tail_ = true;
  }
  std::uint64_t h = Digest(scratch_.data(), head) ^ tail_digest_;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

bool RunRepeatWatch::Look(const WorkArea& wa, std::int64_t t_us) {
  // A picture handed over and not taken yet, or a palette not yet on its way to the display:
  // the picture may be changing, which a repeat must not hide.
  if (AnyChannelPlays(wa) || wa.display.blit_request.load() != 0 ||
      wa.graphics.palettes.palette_changed != 0 || wa.graphics.display.palette_marked) {
    Forget();
    return false;
  }
  std::size_t head = 0;
  PutSmall(scratch_, scratch_used_, head, wa);
  if (have_anchor_ && scratch_used_ == small_.size() &&
      std::memcmp(scratch_.data(), small_.data(), scratch_used_) == 0) {
    if (SameLarge(wa)) return true;
    KeepAnchor(wa, t_us);  // the same fields, other pictures: followed on from here
    return false;
  }
  // The fields' digests by look: when one comes back (its fields most likely with it), the
  // whole state is kept, large buffers and all, and compared when those fields come back again
  // (the same fields with other large buffers keep the state of that look instead).
  const auto [place, fresh] = seen_.try_emplace(FieldsDigest(head), t_us);
  if (!fresh && !have_anchor_) KeepAnchor(wa, t_us);
  return false;
}

}  // namespace tolp
