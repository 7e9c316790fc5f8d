// The command-line tool's sub-commands and their option parsing.
#include "tools/tolp/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "tools/tolp/extract.h"
#include "tools/tolp/info.h"
#include "tools/tolp/pack.h"
#include "tools/tolp/play.h"
#include "tools/tolp/render.h"

#ifndef TOLP_VERSION
#define TOLP_VERSION "1.0.0"
#endif

namespace tolp::tool {
namespace {

constexpr const char* kVersionText = "tolp " TOLP_VERSION;

int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tolp %s: %s\nRun with --help for more information.\n", command.c_str(),
               message.c_str());
  return kExitUsage;
}

CLI::App* AddCommand(CLI::App& app, const char* name, const char* description) {
  CLI::App* sub = app.add_subcommand(name, description);
  sub->set_version_flag("--version", kVersionText);
  return sub;
}

int RunCommand(int argc, char** argv) {
  // Everything after the first "--" is a script option, handed to the script untouched.
  int tool_argc = argc;
  bool has_script_options = false;
  std::vector<std::string> script_options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      tool_argc = i;
      has_script_options = true;
      script_options.assign(argv + i + 1, argv + argc);
      break;
    }
  }

  CLI::App app{"Shows, takes apart, renders, plays and packs Tolp presentations (.tlp files).",
               "tolp"};
  app.set_version_flag("--version", kVersionText);
  app.require_subcommand(1);

  std::string file;
  bool json = false;
  CLI::App* info = AddCommand(app, "info",
                              "Show the header, chunks, images, palettes, sounds "
                              "and labels of a presentation.");
  info->add_option("FILE", file, "the presentation")->required();
  info->add_flag("--json", json, "print one JSON object");

  std::string dir;
  int palette = 0;
  CLI::App* extract = AddCommand(
      app, "extract",
      "Write the images (PNG), palettes (JSON), sounds (WAV) and script text (UTF-8) to DIR.");
  extract->add_option("FILE", file, "the presentation")->required();
  extract->add_option("DIR", dir, "the directory to write to (created when missing)")->required();
  extract->add_option("--palette", palette, "colour the images with stored palette N (default 0)");

  RenderOptions render_options;
  double seconds = 0;
  double at = 0;
  std::string clock_text;
  std::vector<std::string> key_texts;
  CLI::App* render = AddCommand(
      app, "render",
      "Run a presentation on the virtual clock and write its frames and sound. OUT: a directory "
      "(frame_NNNNNN.png and audio.wav), a .png with --at T, a .wav, or a .mp4, .mkv or .webm. "
      "Arguments after -- are script options.");
  render->add_option("FILE", render_options.file, "the presentation")->required();
  render->add_option("-o,--output", render_options.out, "where to write (OUT)")->required();
  CLI::Option* seconds_option =
      render->add_option("--seconds", seconds, "end the render after S seconds (at most 600)");
  CLI::Option* at_option =
      render->add_option("--at", at, "the time T of the one frame of a .png output");
  render->add_option("--fps", render_options.fps, "frames per second (default 30)");
  render->add_option("--scale", render_options.scale, "picture size factor, nearest neighbour");
  CLI::Option* clock_option =
      render->add_option("--clock", clock_text, "time of day at time 0 (default 12:00:00)");
  render->add_option("--key", key_texts, "press KEY at T seconds for HOLD seconds (default 0.1)")
      ->type_name("T:KEY[:HOLD]");
  render->add_flag("--quiet", render_options.quiet, "no progress bar");

  CLI::App* play = AddCommand(app, "play",
                              "Open the player window with the presentation "
                              "loaded. Arguments after -- are script options.");
  play->add_option("FILE", file, "the presentation")->required();

  std::string source;
  std::string output;
  CLI::App* pack = AddCommand(app, "pack",
                              "Build a presentation from a directory of sources "
                              "(presentation.json and the files it names).");
  pack->add_option("SRC", source, "the source directory")->required();
  pack->add_option("-o,--output", output, "the presentation file to write")->required();

  try {
    app.parse(tool_argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  CLI::App* chosen = app.get_subcommands().front();
  const std::string name = chosen->get_name();
  if (has_script_options && chosen != render && chosen != play) {
    return UsageError(name, "takes no script options (nothing may follow --)");
  }

  if (chosen == info) return RunInfo(file, json);
  if (chosen == extract) return RunExtract(file, dir, palette);
  if (chosen == play) return RunPlay(file, script_options);
  if (chosen == pack) return RunPack(source, output);

  // render
  std::string why;
  if (*seconds_option) {
    if (!(seconds > 0) || seconds > kMaxRenderSeconds) {
      return UsageError(name, "--seconds must lie above 0 and at most 600");
    }
    render_options.seconds = seconds;
  }
  if (*at_option) {
    if (!(at >= 0) || at > kMaxRenderSeconds) {
      return UsageError(name, "--at must lie from 0 to 600");
    }
    render_options.at = at;
  }
  if (render_options.fps < 1 || render_options.fps > 240) {
    return UsageError(name, "--fps must lie from 1 to 240");
  }
  if (render_options.scale < 1 || render_options.scale > 8) {
    return UsageError(name, "--scale must lie from 1 to 8");
  }
  if (*clock_option && !ParseTimeOfDay(clock_text, render_options.clock_us, &why)) {
    return UsageError(name, why);
  }
  for (const std::string& text : key_texts) {
    KeyPress key;
    if (!ParseKeyPress(text, key, &why)) return UsageError(name, why);
    render_options.keys.push_back(key);
  }
  render_options.script_options = script_options;
  return RunRender(render_options);
}

}  // namespace

int RunTool(int argc, char** argv) {
  // Nothing a command meets escapes as an abort: running out of memory or threads is a
  // resource failure, anything else the input's.
  const std::string command = argc > 1 ? argv[1] : "";
  const auto report = [&](const char* what) {
    std::fprintf(stderr, "tolp %s: %s\n", command.c_str(), what);
  };
  try {
    return RunCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    report("out of memory");
    return kExitIo;
  } catch (const std::system_error& e) {
    report(e.what());
    return kExitIo;
  } catch (const std::exception& e) {
    report(e.what());
    return kExitBadPresentation;
  } catch (...) {
    report("unexpected failure");
    return kExitBadPresentation;
  }
}

}  // namespace tolp::tool
