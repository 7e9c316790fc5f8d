// The work area: the whole state of one engine window, grouped into subsystem records.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/graphics/graphics_state.h"
#include "engine/kernel/diagnostics.h"
#include "engine/kernel/event.h"
#include "engine/kernel/keyboard.h"
#include "engine/sound/sound_table.h"

namespace tolp {

inline constexpr int kLabelCount = 1024;
inline constexpr int kLoopStackSize = 128;
inline constexpr int kCallStackSize = 1024;
inline constexpr int kVariableCount = 256;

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
  std::string file_name;                        // whole path; empty until a file was chosen
  std::unique_ptr<std::uint8_t[]> script_text;  // the whole file as read; null when none
  std::size_t script_length = 0;                // bytes of the whole file; 0 when none
  std::uint32_t text_length = 0;
  float header_number = 0;
  float time_scale = 0;
  std::int32_t header_mark_number = -1;
  ScriptPos script_start = 0;
  ScriptPos chunk_start = 0;
  kernel::LoadDiagnostic diagnostic;  // why the last load failed
};

struct LoopFrame {
  std::int32_t count = 0;  // passes still to run; -1 repeat loop; -2 while loop
  ScriptPos position = 0;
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
  std::uint64_t stop_checks = 0;   // stop checks the scanning statements made (tests count them)

  Interpreter() { label_table.fill(kNoLabel); }
};

/// The run: whether an interpreter thread exists, and the thread.
struct Run {
  std::atomic<std::uint32_t> running{0};
  std::jthread interpreter_thread;
  /// The current run's stop token, for the waits inside statements. Set by the interpreter
  /// thread itself when it starts, cleared by StopRun after the thread has ended.
  std::stop_token stop;
  /// Posted by the interpreter thread as the last thing it does (StopRun waits on it).
  std::shared_ptr<kernel::Event> thread_ended;
  /// Threads that did not end within StopRun's bound and were left running (their buffers are
  /// kept alive; the work area must then outlive the process's use of it).
  std::atomic<std::uint32_t> abandoned_threads{0};
};

/// The keyboard as the key test sees it.
struct Keys {
  std::array<std::uint8_t, 256> key_state{};   // bit 0x80 = down, by virtual-key code
  std::array<std::uint8_t, 256> typed_keys{};  // non-zero = typed, by character code
  std::atomic<std::int32_t> window_active{0};
  kernel::KeyboardInput input;  // fed by the window side or the renderer
};

struct WorkArea {
  DisplayLink display;
  PresentationFile file;
  Run run;
  graphics::GraphicsState graphics;
  Interpreter interp;
  sound::SoundTable sound;
  Keys keys;
};

/// True once the current run was asked to stop: long statements and scans check it and end early.
inline bool StopRequested(const WorkArea& wa) { return wa.run.stop.stop_requested(); }

/// A new, zeroed work area (large: allocate it on the heap).
std::unique_ptr<WorkArea> CreateWorkArea();

}  // namespace tolp
