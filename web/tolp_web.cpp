// The web player's driver: one stepped playback behind a small C face for the page's script.
//
// Each instance of the module holds one playback (the channels and the audio output exist once
// per instance), so a page with several players runs one instance per player. Nothing here
// blocks: the page advances the playback to its audio clock's time on every animation frame.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/kernel/beep.h"
#include "engine/kernel/error_log.h"
#include "engine/kernel/keyboard.h"
#include "engine/runtime/options.h"
#include "engine/runtime/playback.h"

namespace {

constexpr std::size_t kPixels = tolp::graphics::ShownFrame::kBytes;

/// Set-up failures are kept as text for the page instead of a file.
class TextErrorLog final : public tolp::kernel::ErrorLog {
 public:
  void Append(const char* message) override { text += message; }
  std::string text;
};

/// The page has no beeper of its own: a beep is counted for it to show.
class CountingBeeper final : public tolp::kernel::Beeper {
 public:
  void Beep(int, int) override { ++count; }
  int count = 0;
};

struct Player {
  std::vector<std::uint8_t> file;  // the loaded bytes, kept for a restart
  std::vector<std::string> arguments;
  tolp::OptionTable options;
  TextErrorLog log;
  CountingBeeper beeper;
  std::unique_ptr<tolp::Playback> playback;
  std::string diagnostic;
  tolp::graphics::ShownFrame frame;
  std::vector<std::uint8_t> last_indices = std::vector<std::uint8_t>(kPixels, 0xff);
  std::uint32_t rgba_palette[tolp::graphics::kPaletteSize] = {};
  std::uint32_t last_palette[tolp::graphics::kPaletteSize] = {};
  std::vector<std::uint32_t> rgba = std::vector<std::uint32_t>(kPixels, 0xff000000u);
  std::vector<std::int16_t> audio;
};

Player& Instance() {
  static Player player;
  return player;
}

/// Splits the options text at spaces and parses it as the player parses its command line.
void ParseOptions(Player& p, const char* text) {
  p.arguments.assign(1, "tolp");
  std::string word;
  for (const char* c = text ? text : "";; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) p.arguments.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  std::vector<char*> argv;
  for (std::string& a : p.arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  p.options = tolp::OptionTable{};
  tolp::ParseCommandLine(static_cast<int>(p.arguments.size()), argv.data(), p.options);
}

/// A new stepped playback of the kept bytes from the start.
int Start(Player& p) {
  p.playback.reset();
  p.diagnostic.clear();
  std::fill(p.last_indices.begin(), p.last_indices.end(), 0xff);
  p.audio.clear();
  tolp::Playback::Settings settings;
  settings.mode = tolp::Playback::Mode::kStepped;
  settings.options = p.options;
  settings.platform.error_log = &p.log;
  settings.platform.beeper = &p.beeper;
  p.playback = std::make_unique<tolp::Playback>(settings);
  auto data = std::make_unique<std::uint8_t[]>(p.file.empty() ? 1 : p.file.size());
  if (!p.file.empty()) std::memcpy(data.get(), p.file.data(), p.file.size());
  if (p.playback->LoadBytes(std::move(data), p.file.size())) return 1;
  p.diagnostic = tolp::kernel::DescribeLoadFailure(p.playback->load_diagnostic());
  p.playback.reset();
  return 0;
}

}  // namespace

extern "C" {

/// Loads a presentation from `size` bytes at `data` (the caller keeps and frees them) with the
/// script options `options` (text split at spaces) and starts it: script time 0 comes after
/// the second that opening sound gives the stream. Returns 1, or 0 with the reason in
/// tolp_diagnostic().
int tolp_load(const std::uint8_t* data, int size, const char* options) {
  Player& p = Instance();
  p.playback.reset();
  p.file.assign(data, data + (size > 0 ? size : 0));
  ParseOptions(p, options);
  return Start(p);
}

/// Starts the loaded presentation again from the beginning. Returns 1/0.
int tolp_restart() {
  Player& p = Instance();
  if (p.file.empty() && !p.playback) return 0;
  return Start(p);
}

/// Why the last load failed, as the command-line tool tells it ("REASON at offset N").
const char* tolp_diagnostic() { return Instance().diagnostic.c_str(); }

/// What the presentation appended to its error log (Shift-JIS bytes).
const char* tolp_error_log() { return Instance().log.text.c_str(); }
int tolp_beeps() { return Instance().beeper.count; }

int tolp_loaded() { return Instance().playback ? 1 : 0; }

/// Runs the statements that end by script time `t_us` (pauses taken out), at most `max_steps`
/// of them; returns how many ran (equal to `max_steps` when time remains to be caught up).
double tolp_advance(double t_us, double max_steps) {
  Player& p = Instance();
  if (!p.playback) return 0;
  const auto budget = max_steps > 0 ? static_cast<std::uint64_t>(max_steps) : ~std::uint64_t{0};
  return static_cast<double>(p.playback->AdvanceTo(static_cast<std::int64_t>(t_us), budget));
}

/// Moves the clock and the sound on to `t_us` without running a statement.
void tolp_run_clock_to(double t_us) {
  Player& p = Instance();
  if (p.playback) p.playback->RunClockTo(static_cast<std::int64_t>(t_us));
}

double tolp_now_us() {
  Player& p = Instance();
  return p.playback ? static_cast<double>(p.playback->now_us()) : 0;
}
double tolp_halt_us() {
  Player& p = Instance();
  return p.playback ? static_cast<double>(p.playback->halt_us()) : -1;
}
double tolp_ran_off_us() {
  Player& p = Instance();
  return p.playback ? static_cast<double>(p.playback->ran_off_us()) : -1;
}
int tolp_ended() {
  Player& p = Instance();
  return p.playback && p.playback->ended() ? 1 : 0;
}

/// Takes the shown frame; returns 1 when its picture or palette changed since the last take.
/// The indices, the palette (R, G, B, 255 per entry) and the picture as RGBA pixels are then
/// at tolp_frame_indices(), tolp_frame_palette() and tolp_frame_rgba().
int tolp_take_frame() {
  Player& p = Instance();
  if (!p.playback) return 0;
  p.playback->TakeFrame(p.frame);
  for (int i = 0; i < tolp::graphics::kPaletteSize; ++i) {
    const auto& e = p.frame.palette[static_cast<std::size_t>(i)];  // blue, green, red
    p.rgba_palette[i] = 0xff000000u | (std::uint32_t{e[0]} << 16) | (std::uint32_t{e[1]} << 8) |
                        std::uint32_t{e[2]};
  }
  const bool same_palette = std::memcmp(p.rgba_palette, p.last_palette, sizeof p.last_palette) == 0;
  const bool same_picture =
      std::memcmp(p.frame.indices.data(), p.last_indices.data(), kPixels) == 0;
  if (same_palette && same_picture) return 0;
  std::memcpy(p.last_palette, p.rgba_palette, sizeof p.last_palette);
  std::memcpy(p.last_indices.data(), p.frame.indices.data(), kPixels);
  for (std::size_t i = 0; i < kPixels; ++i) p.rgba[i] = p.rgba_palette[p.frame.indices[i] & 15];
  return 1;
}
const std::uint8_t* tolp_frame_indices() { return Instance().frame.indices.data(); }
const std::uint32_t* tolp_frame_palette() { return Instance().rgba_palette; }
const std::uint32_t* tolp_frame_rgba() { return Instance().rgba.data(); }

/// Moves out the sound mixed since the last take (44100 Hz, signed 16-bit mono); returns the
/// number of samples, which are then at tolp_audio().
int tolp_take_audio() {
  Player& p = Instance();
  p.audio = p.playback ? p.playback->TakeAudio() : std::vector<std::int16_t>{};
  return static_cast<int>(p.audio.size());
}
const std::int16_t* tolp_audio() { return Instance().audio.data(); }

/// A live key: `virtual_key` is the key-state index (space, enter, tab, F1-F10), `down` 1/0.
void tolp_key(int virtual_key, int down) {
  Player& p = Instance();
  if (p.playback && virtual_key >= 0 && virtual_key < 256) p.playback->KeyDown(virtual_key, down);
}
/// A typed character (letters, digits).
void tolp_char(int code) {
  Player& p = Instance();
  if (p.playback && code > 0 && code < 256)
    p.playback->TypeCharacter(static_cast<unsigned char>(code));
}
/// A key pressed at script time `at_us` and held `hold_us`: a key index, or -1 and a character.
void tolp_schedule_key(double at_us, double hold_us, int virtual_key, int character) {
  Player& p = Instance();
  if (!p.playback) return;
  p.playback->ScheduleKey(tolp::KeyEvent{static_cast<std::int64_t>(at_us),
                                         static_cast<std::int64_t>(hold_us), virtual_key,
                                         static_cast<unsigned char>(character)});
}

void tolp_set_paused(int paused) {
  Player& p = Instance();
  if (p.playback) p.playback->SetPaused(paused != 0);
}

int tolp_key_space() { return tolp::kernel::kVkSpace; }
int tolp_key_enter() { return tolp::kernel::kVkEnter; }
int tolp_key_tab() { return tolp::kernel::kVkTab; }
int tolp_key_f1() { return tolp::kernel::kVkF1; }
int tolp_key_f10() { return tolp::kernel::kVkF10; }

}  // extern "C"
