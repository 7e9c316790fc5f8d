// `tolp render`: a presentation run on the virtual clock, to pictures, sound or video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/runtime/key_press.h"
#include "engine/runtime/session.h"

namespace tolp::tool {

inline constexpr double kMaxRenderSeconds = 600;
inline constexpr double kDefaultMaxRenderRealSeconds = 300;

/// Parses "HH:MM:SS" into microseconds since midnight. Returns false with `error` filled.
bool ParseTimeOfDay(const std::string& text, std::int64_t& out_us, std::string* error);

enum class OutputKind { kDirectory, kPng, kWav, kMp4, kMatroska, kWebm, kGif, kApng };

/// What OUT names: an existing directory, or a file by its extension, or (without one) a
/// directory to create. Returns false with `error` filled for an unknown extension.
bool ClassifyOutput(const std::string& out, OutputKind& kind, std::string* error);

/// One line per output the renderer writes, for the command's help.
std::string RenderOutputsHelp();

/// One row of the renderer's output table, as other commands see it.
struct RenderOutput {
  const char* extension;  // ".mp4" ...; "" for a directory of frames
  OutputKind kind;
  const char* help;
};

/// The renderer's output table, in its order.
std::vector<RenderOutput> RenderOutputs();

/// What a finished render wrote, for its manifest.
struct RenderResult {
  std::int64_t frames = 0;  // pictures sampled (at the frame rate, or the one of --at)
  std::int64_t end_us = 0;  // where the render ended: the length of its sound track
};

struct RenderOptions {
  std::string file;
  std::string out;
  std::optional<double> seconds;
  std::optional<double> at;
  int fps = 30;
  int scale = 1;
  std::int64_t clock_us = kernel::VirtualClock::kNoon;  // time of day at time 0
  std::vector<KeyPress> keys;
  bool quiet = false;
  double max_time_seconds = kDefaultMaxRenderRealSeconds;  // real time the render may take
  bool allow_partial = false;
  bool force = false;  // a directory OUT that holds an earlier render is replaced  // at --max-time
                       // keep what was rendered instead of nothing
  std::vector<std::string> script_options;
  RenderResult* result = nullptr;  // filled in when the render is done
};

/// Reads the session file (or the session of a state file) at `path` and checks that it is of
/// the presentation `file`. A session of another file, damaged or of a newer format is refused
/// (kExitUsage), one that cannot be read is kExitIo. Prints what is wrong on standard error and
/// returns the exit code.
int ReadSessionOf(const std::string& path, const std::string& file, Session& out);

/// Reads the session file (or state file) at `path` for `options.file` into `options`: its keys
/// come before those of --key, its start of day and script options replace the options', and
/// where it was saved ends the render when no --seconds was given. A session of another file,
/// damaged or of a newer format is refused (kExitUsage), one that cannot be read is kExitIo.
/// Prints what is wrong on standard error and returns the exit code.
int ApplySession(const std::string& path, RenderOptions& options);

/// Renders `options.file` to `options.out`. Prints what is wrong on standard error and returns
/// the exit code.
int RunRender(const RenderOptions& options);

}  // namespace tolp::tool
