// The work area: the whole state of one engine window, grouped into subsystem records.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/graphics_state.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/diagnostics.h"
#include "engine/kernel/event.h"
#include "engine/kernel/file_read.h"
#include "engine/kernel/keyboard.h"
#include "engine/kernel/platform.h"
#include "engine/kernel/sha256.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/mixer.h"
#include "engine/sound/sound_table.h"

namespace tolp {

inline constexpr int kLabelCount = 1024;
inline constexpr int kLoopStackSize = 128;
inline constexpr int kCallStackSize = 1024;
inline constexpr int kVariableCount = 256;
/// The random generator's state before the first random number.
inline constexpr std::uint32_t kInitialRandomSeed = 123455;

/// A position in the loaded file, as an offset from its first byte.
using ScriptPos = std::size_t;
inline constexpr ScriptPos kNoLabel = static_cast<ScriptPos>(-1);

/// The link between the interpreter and the display side.
struct DisplayLink {
  kernel::Event draw_event;  // wakes the display side
  std::atomic<std::uint32_t> blit_request{0};
};

/// The loaded presentation file and its header.
struct PresentationFile {
  std::string file_name;          // whole path; empty until a file was chosen
  kernel::FileBytes script_text;  // the whole file as read (or mapped); null when none
  std::size_t script_length = 0;  // bytes of the whole file; 0 when none
  std::uint32_t text_length = 0;
  float header_number = 0;
  float time_scale = 0;
  std::int32_t header_mark_number = -1;
  ScriptPos script_start = 0;
  ScriptPos chunk_start = 0;
  kernel::LoadDiagnostic diagnostic;  // why the last load failed
  /// Set before a load that only describes the file (a tool's info): the header, chunks, image,
  /// palette, sound and label tables are read as for a run, but no samples are decoded or kept
  /// (SoundTable::keep_samples), no image codes followed (ImageTable::keep_codes) and no pages
  /// allocated. Such a load is never run.
  bool describe_only = false;
  /// The SHA-256 of the file (saved states name the file by it), worked out when first asked
  /// for; `digest_of` is the buffer it was worked out for.
  kernel::Sha256Digest digest{};
  const std::uint8_t* digest_of = nullptr;
};

struct LoopFrame {
  std::int32_t count = 0;  // passes still to run; -1 repeat loop; -2 while loop
  ScriptPos position = 0;
};

/// What a wait waits for. A statement that must wait, and the loop around the statements where
/// it pauses, leave a wait behind instead of blocking; the interpreter step looks at it again
/// when its driver has slept (or moved a virtual clock) and goes on once it is over.
enum class WaitKind : std::uint8_t {
  kNone,
  kSleep,     // a plain sleep of sleep_ms on the clock (0: give up the time slice)
  kTimer,     // until the scaled time since the timer reset reaches `goal` (the timed waits)
  kChannels,  // until none of the channels in `mask` plays (the channel wait)
};

/// Why the loop sleeps, and so what follows the sleep.
enum class SleepFor : std::uint8_t {
  kSettle,    // the second after sound opened; the first statement follows
  kHandOver,  // the yield after a handed-over frame; the pacing count follows
  kPacing,    // the pause after every 513th statement
};

struct Wait {
  WaitKind kind = WaitKind::kNone;
  SleepFor sleep_for = SleepFor::kPacing;
  std::uint32_t sleep_ms = 0;
  std::uint32_t goal = 0;  // kTimer: count x 100
  std::int32_t mask = 0;   // kChannels
};

/// The interpreter's state.
struct Interpreter {
  ScriptPos script_cursor = 0;
  std::array<ScriptPos, kLabelCount> label_table;  // kNoLabel where this file defines none
  std::int32_t loop_depth = 0;
  std::array<LoopFrame, kLoopStackSize> loop_stack{};
  std::int32_t halted = 0;
  std::array<std::int32_t, kVariableCount> variables{};
  std::array<ScriptPos, kCallStackSize> call_stack{};
  std::int32_t call_depth = 0;
  std::uint32_t timer_start = 0;   // clock reading of the last timer reset
  std::uint32_t pacing_count = 0;  // statements since the last pause
  Wait wait;                       // what the run waits for; kNone while it runs statements
  std::uint64_t stop_checks = 0;   // stop checks the scanning statements made (tests count them)
  /// The random generator's state: it carries on from load to load of the same work area.
  std::uint32_t random_seed = kInitialRandomSeed;

  Interpreter() { label_table.fill(kNoLabel); }
};

struct WorkArea;

/// The run: whether one exists and its stop request.
struct Run {
  std::atomic<std::uint32_t> running{0};
  /// Set when the run must stop: an advance in progress returns, long statements end early
  /// (it may be set from any thread).
  std::atomic<bool> stop_requested{false};
  /// While set no statement runs: the player is paused (its clock stands meanwhile).
  std::atomic<bool> paused{false};
};

/// The keyboard as the key test sees it.
struct Keys {
  std::array<std::uint8_t, 256> key_state{};   // bit 0x80 = down, by virtual-key code
  std::array<std::uint8_t, 256> typed_keys{};  // non-zero = typed, by character code
  std::atomic<std::int32_t> window_active{0};
  kernel::KeyboardInput input;  // fed by the window side or the renderer
  std::uint64_t key_tests = 0;  // key tests run so far (the renderer tells a key wait by it)
};

/// The whole state of one presentation's run. Nothing of a run lives outside it: several work
/// areas run side by side in one process.
struct WorkArea {
  DisplayLink display;
  PresentationFile file;
  Run run;
  graphics::GraphicsState graphics;
  Interpreter interp;
  sound::SoundTable sound;
  Keys keys;
  /// The channels; their exclusive section is the display's (one lock per work area).
  sound::Mixer mixer;
  sound::AudioOutput output;
  /// The services this run uses; a null field takes the default in force (see RunPlatform).
  kernel::Platform platform;

  WorkArea();
  /// A work area is large (about 1 MB): the memory of the last one freed is kept for the next,
  /// so that a process that makes one after another (the fuzz targets, batch runs, the tests)
  /// reuses pages it has touched instead of faulting in fresh ones. A fresh block comes from
  /// calloc, so that the pages of its display image and composition buffer, which start all 0,
  /// are not touched until used. Every new work area starts zeroed, as usual.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
};

/// The platform record the run uses: its own fields, the defaults in force for the null ones.
kernel::Platform RunPlatform(const WorkArea& wa);
/// The run's clock.
inline kernel::Clock& RunClock(const WorkArea& wa) {
  return wa.platform.clock ? *wa.platform.clock : *kernel::CurrentPlatform().clock;
}
/// Hundredths of a second on the run's clock (kernel::ReadClock's reading).
inline std::uint32_t ReadRunClock(const WorkArea& wa) {
  return static_cast<std::uint32_t>(RunClock(wa).NowMicros() / 10000);
}

/// True once the current run was asked to stop: long statements and scans check it and end early.
inline bool StopRequested(const WorkArea& wa) {
  return wa.run.stop_requested.load(std::memory_order_relaxed);
}

/// A new, zeroed work area (large: allocate it on the heap).
std::unique_ptr<WorkArea> CreateWorkArea();

}  // namespace tolp
