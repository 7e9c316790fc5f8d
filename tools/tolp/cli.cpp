// The command-line tool's sub-commands and their option parsing.
#include "tools/tolp/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "tools/tolp/batch.h"
#include "tools/tolp/check.h"
#include "tools/tolp/cli_doc.h"
#include "tools/tolp/extract.h"
#include "tools/tolp/info.h"
#include "tools/tolp/manifest.h"
#include "tools/tolp/pack.h"
#include "tools/tolp/play.h"
#include "tools/tolp/render.h"
#include "tools/tolp/run_options.h"
#include "tools/tolp/site.h"
#include "tools/tolp/thumbnail.h"
#include "tools/tolp/tool_messages.h"
#include "tools/tolp/trace.h"

#ifndef TOLP_VERSION
// Used when the build defines no TOLP_VERSION. Whatever a build passes instead must also be a
// quoted string literal, because the version text is formed by joining adjacent literals at
// compile time; a bare number would not compile there.
#define TOLP_VERSION "1.0.0"
#endif
#ifndef TOLP_LICENSE_SPDX
#define TOLP_LICENSE_SPDX "MIT"
#endif

namespace tolp::tool {
namespace {

// The two macros are spliced in by the preprocessor, so the whole text is one constant with no
// formatting at run time. CLI11 prints it for --version.
constexpr const char* kVersionText =
    "tolp " TOLP_VERSION
    "\nCopyright (c) 2026 The Tolp authors\n"
    "Licence: " TOLP_LICENSE_SPDX
    " (the whole text is in the LICENSE file of the sources and in "
    "share/doc/tolp/copyright)";

// Prints to stderr and hands back kExitUsage, so a caller can refuse a value and leave in one
// statement: return UsageError(name, why). It serves checks made after parsing and the
// script-option refusals; other parse errors are worded by Explain instead.
int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tolp %s: %s\nRun with --help for more information.\n", command.c_str(),
               message.c_str());
  return kExitUsage;
}

// The edit distance of two words, for the nearest valid spelling of a mistyped one.
std::size_t Distance(const std::string& a, const std::string& b) {
  // One row of the edit-distance table is enough: after round i, row[j] is the distance between
  // the first i characters of a and the first j of b. Before the first round it is j, since an
  // empty word needs j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the value of the previous row one column to the left, which the loop is about to
    // overwrite in place; without it the substitution case would read a value from the wrong row.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The cheapest of dropping a character of a, inserting one of b, or pairing the two at cost
      // 0 when equal and 1 when not. "rendr" to "render" costs 1; two swapped letters count as two
      // substitutions, so "pakc" to "pack" costs 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// What went wrong in a command line CLI11 refused, said with the words the user typed: an
// unknown command with the nearest one, an argument too many with what it may have meant.
std::string Explain(const CLI::App& app, int argc, char** argv, const CLI::ParseError& e) {
  // The empty filter makes CLI11 return every defined sub-command, in order of definition. The
  // overload without an argument, used after parsing in RunCommand, returns only those found on
  // the command line.
  const std::vector<std::string> names = [&] {
    std::vector<std::string> v;
    for (const CLI::App* sub : app.get_subcommands({})) v.push_back(sub->get_name());
    return v;
  }();
  // A first word beginning with "-" is an option, not a mistyped command, and falls through to the
  // parser's own message. So does a known command, whose error lies further along the line.
  if (argc >= 2 && argv[1][0] != '-' &&
      std::find(names.begin(), names.end(), argv[1]) == names.end()) {
    std::string nearest;
    // The comparison below is strict, so a name must be at distance 2 or less to be suggested, and
    // of two equally near names the one defined first stays. "pley" is one edit from "play" and
    // gets the hint; a word three edits from every name gets only the list.
    std::size_t best = 3;  // at most two edits away
    for (const std::string& n : names) {
      const std::size_t d = Distance(argv[1], n);
      if (d < best) {
        best = d;
        nearest = n;
      }
    }
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    return std::string("tolp: unknown command \"") + argv[1] + "\"" +
           (nearest.empty() ? "" : " (did you mean \"" + nearest + "\"?)") +
           "; the commands: " + all;
  }
  const std::string command = argc >= 2 ? argv[1] : "";
  std::string message = e.what();
  // Recognises the case by the wording of CLI11's message. Should that wording change, the hint is
  // lost but the user still gets the library's text from the last return.
  if (command == "render" && message.find("--output is required") != std::string::npos) {
    // "tolp render demo.tlp out.mp4": a second path that was meant as the output.
    for (int i = 3; i < argc; ++i) {
      if (argv[i][0] != '-') {
        return "tolp render: the output is given with -o (did you mean -o " + std::string(argv[i]) +
               "?)";
      }
    }
  }
  // The command is named only when there is one: for a line starting with an option, such as "tolp
  // --bogus", the prefix is just "tolp: ".
  return "tolp" + (command.empty() || command[0] == '-' ? std::string() : " " + command) + ": " +
         message;
}

CLI::App* AddCommand(CLI::App& app, const char* name, const std::string& description) {
  return app.add_subcommand(name, description);
}

// The commands that hand what follows "--" to the script. For every other command "--" only
// ends the options: what follows is FILE, DIR... even when it begins with "-".
bool TakesScriptOptions(const char* command) {
  // RunCommand tests the same four commands by pointer once parsing is done. A new command that
  // accepts script options has to be added in both places, or its options are either left to the
  // parser or refused afterwards.
  for (const char* name : {"render", "play", "trace", "batch"}) {
    if (std::strcmp(command, name) == 0) return true;
  }
  return false;
}

// An argument the parser takes as a positional one (a FILE) whatever the command: not empty and
// not an option.
bool IsPlainArgument(const char* arg) { return arg[0] != '\0' && arg[0] != '-'; }

// `tolp info FILE` and `tolp info FILE --json` (the flag on either side), the forms an archive
// runs once per file, are read without building the whole command-line definition, which takes
// a tenth of info's start-up: the parser would find the same FILE and flag. Every other form,
// help and the errors go through the parser.
bool PlainInfoArguments(int argc, char** argv, const char*& file, bool& json) {
  // Three arguments are tolp, info and FILE; a fourth can only be the flag. With any more the
  // parser decides.
  if (argc < 3 || argc > 4 || std::strcmp(argv[1], "info") != 0) return false;
  json = argc == 4;
  // The order of the tests matters: with three arguments argv[3] is the null pointer that ends
  // argv, and the short circuit keeps strcmp from reading it.
  if (argc == 3 || std::strcmp(argv[3], "--json") == 0) {
    file = argv[2];
  } else if (std::strcmp(argv[2], "--json") == 0) {
    file = argv[3];
  } else {
    return false;
  }
  // Turns away "info --json" without a file and "info --help", where the word taken as FILE is
  // really an option; the parser then gives the proper answer. The output parameters may already
  // be set when this returns false, so the caller uses them only on true.
  return IsPlainArgument(file);
}

// Works in fixed stages: the short path for plain info, the cut at "--", the definition of every
// command, the parse, then the checks and the call for the one command chosen. Options are bound
// to local variables by reference, so those variables must live until the parse is over and hold
// their final values only after it.
int RunCommand(int argc, char** argv, const CommandLineVisitor& describe) {
  // A visitor needs the full definition of the command line, so the short path is taken only when
  // there is none.
  if (const char* info_file = nullptr; !describe) {
    bool info_json = false;
    if (PlainInfoArguments(argc, argv, info_file, info_json)) {
      SetCommandName("info");
      return RunInfo(info_file, info_json);
    }
  }
  // For the commands that run a script, everything after the first "--" is a script option,
  // handed to the script untouched.
  int tool_argc = argc;
  bool has_script_options = false;
  std::vector<std::string> script_options;
  const char* command_word = nullptr;
  // The first word not starting with "-" is taken as the command, found before the parser runs
  // because it decides what "--" means.
  for (int i = 1; i < argc && !command_word; ++i) {
    if (argv[i][0] != '-') command_word = argv[i];
  }
  // For a command without script options the loop does not run and "--" stays in the arguments for
  // the parser. Otherwise the parser sees only what stands before it: in "tolp play demo.tlp -- -x
  // 5", tool_argc becomes 3 and script_options holds "-x" and "5". A second "--" is passed on to
  // the script like any other word.
  for (int i = 1; i < argc && (!command_word || TakesScriptOptions(command_word)); ++i) {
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
  // Exactly one command must be given. The dispatch after the parse relies on this when it takes
  // the front of the list of parsed commands.
  app.require_subcommand(1);

  // Shared by info, extract, play and thumbnail. Since only one command is accepted per run, the
  // bindings do not get in each other's way.
  std::string file;
  bool json = false;
  CLI::App* info = AddCommand(app, "info",
                              "Show the header, chunks, images, palettes, sounds "
                              "and labels of a presentation.");
  info->add_option("FILE", file, "the presentation")->required();
  info->add_flag("--json", json, "print one JSON object");

  std::string dir;
  int palette = 0;
  bool extract_force = false;
  CLI::App* extract = AddCommand(
      app, "extract",
      "Write the images (PNG), palettes (JSON), sounds (WAV) and script text (UTF-8) to DIR.");
  // Positional arguments are filled in the order they are added, so FILE must be defined before
  // DIR.
  extract->add_option("FILE", file, "the presentation")->required();
  extract->add_option("DIR", dir, "the directory to write to (created when missing)")->required();
  extract->add_flag("--force", extract_force,
                    "replace a DIR that holds an earlier extract (and nothing else)");
  extract->add_option("--palette", palette, "colour the images with stored palette N (default 0)");

  RenderOptions render_options;
  RunOptionArguments render_run;
  double seconds = 0;
  double at = 0;
  CLI::App* render =
      AddCommand(app, "render",
                 "Run a presentation on the virtual clock and write its frames and sound. OUT: " +
                     RenderOutputsHelp() + ". Arguments after -- are script options.");
  render->add_option("FILE", render_options.file, "the presentation")->required();
  render->add_option("-o,--output", render_options.out, "where to write (OUT)")->required();
  // The option object is kept because the value alone cannot tell "not given" from 0. That matters
  // most for --at, where 0 is a valid time.
  CLI::Option* seconds_option =
      render->add_option("--seconds", seconds,
                         "end the render after S seconds (at most 600; default: a second after "
                         "the halt, else where the script runs off its file, else 600 s)");
  CLI::Option* at_option =
      render->add_option("--at", at,
                         "the time T of the one frame of a .png output (other outputs last at "
                         "least until T)");
  render->add_option("--fps", render_options.fps, "frames per second (default 30)");
  render->add_option("--scale", render_options.scale,
                     "picture size factor 1-8, nearest neighbour (default 1)");
  render_run.Add(*render, "nothing is written, exit 3",
                 "keep what was rendered as a valid output (exit 0, a warning)");
  render->add_flag("--quiet", render_options.quiet, "no progress bar");
  render->add_flag("--force", render_options.force,
                   "replace a directory OUT that holds an earlier render (and nothing else)");
  std::string render_manifest;
  render->add_option("--manifest", render_manifest,
                     "also write the render's manifest (schema tolp-manifest/1): the tool, the "
                     "input's SHA-256, every option, each output's size and SHA-256");

  std::string verify_manifest;
  bool verify_quiet = false;
  CLI::App* verify = AddCommand(
      app, "verify",
      "Render a manifest's input again with its options and check every output byte for byte "
      "(exit 0; 4 naming the first output that differs; 5 when the input is not the one "
      "recorded).");
  verify->add_option("MANIFEST", verify_manifest, "a manifest of render --manifest")->required();
  verify->add_flag("--quiet", verify_quiet, "no line when everything agrees");

  CLI::App* play = AddCommand(app, "play",
                              "Open the player window with the presentation "
                              "loaded. Arguments after -- are script options.");
  // Not required, unlike FILE elsewhere: without it the string stays empty and RunPlay receives it
  // so.
  play->add_option("FILE", file, "the presentation (none: the window waits for one)");
  PlayAt play_at;
  play->add_option("--at", play_at.at_seconds, "open paused at S seconds of script time")
      ->check(CLI::Range(0.0, 86400.0));
  play->add_option("--keys", play_at.keys,
                   "replay the keys of a session file (tolp-session/1, as the player saves)");

  TraceOptions trace_options;
  RunOptionArguments trace_run;
  double trace_from = 0, trace_until = 0;
  CLI::App* trace = AddCommand(
      app, "trace",
      std::string("Run a presentation on the virtual clock, as render does, and print each "
                  "statement as it runs. ") +
          kTraceColumnsHelp + " Arguments after -- are script options.");
  trace->add_option("FILE", trace_options.file, "the presentation")->required();
  CLI::Option* trace_from_option =
      trace->add_option("--from", trace_from, "print the statements from S seconds on");
  CLI::Option* trace_until_option =
      trace->add_option("--until", trace_until, "stop at S seconds (default: where render stops)");
  trace->add_flag("--json", trace_options.json,
                  "one JSON object a line (schema tolp-trace/1): t_us, offset, line, column, text, "
                  "changes, wait, "
                  "repeat");
  // Read signed, so that a negative count is refused rather than wrapped round.
  long long trace_max_lines = static_cast<long long>(trace_options.max_lines);
  trace->add_option("--max-lines", trace_max_lines, "print at most N lines (default 100000)");
  trace_run.Add(*trace, "the trace ends there, exit 3",
                "end the trace there with exit 0 and a warning");

  std::string thumbnail_out;
  int thumbnail_size = 128;
  CLI::App* thumbnail = AddCommand(
      app, "thumbnail",
      "Write a small picture of a presentation: its most representative frame within its "
      "first 10 s, scaled to fit SIZE (at most 5 s of real time).");
  thumbnail->add_option("FILE", file, "the presentation")->required();
  thumbnail->add_option("OUT", thumbnail_out, "the PNG file to write")->required();
  thumbnail->add_option("--size", thumbnail_size, "the largest side in pixels (default 128)");

  BatchOptions batch_options;
  // Held as text because one argument carries two numbers; ParseShard splits it after the parse.
  // By the rule in the help, 2/4 takes the positions 1, 5, 9 and so on, counted from 0.
  std::string batch_shard;
  CLI::App* batch = AddCommand(
      app, "batch",
      "Convert many presentations: every *.tlp under DIR, or the paths of a MANIFEST (one a line, "
      "relative to its folder, # comments), in byte order of their paths. Each output goes to "
      "OUTDIR at the input's relative path with the format's extension (png: a directory of "
      "frames); report.json (report-I-of-N.json for a shard) is written as it goes and an "
      "unchanged input already converted is skipped, so a batch run again goes on where it "
      "stopped. A file that fails is recorded and passed over (exit 2 at the end). Arguments "
      "after -- are script options for every input.");
  batch->add_option("INPUT", batch_options.input, "a directory or a manifest")->required();
  batch->add_option("-o,--output", batch_options.out, "the output directory (OUTDIR)")->required();
  std::string batch_formats;
  // The help names the formats from BatchFormats() itself, so a format added there appears here
  // without an edit.
  for (const std::string& f : BatchFormats())
    batch_formats += (batch_formats.empty() ? "" : ", ") + f;
  batch->add_option("--format", batch_options.format,
                    batch_formats +
                        " (png: a directory of frames; json: tolp info --json); "
                        "default mp4");
  batch->add_option("-j,--jobs", batch_options.jobs, "conversions at once (default 1)");
  batch
      ->add_option("--shard", batch_shard,
                   "take only the inputs whose position modulo N is I-1 (I from 1 to N)")
      ->type_name("I/N");

  SiteOptions site_options;
  std::string site_shard;
  CLI::App* site = AddCommand(
      app, "site",
      "Make a static site of many presentations in OUT (works from disk and from any static "
      "server): a page per presentation with the player, its facts and a download, and an index "
      "to search and sort. Inputs as batch takes them (every *.tlp under DIR, or a MANIFEST); an "
      "input whose content has not changed since the last run is not looked at again.");
  site->add_option("INPUT", site_options.input, "a directory or a manifest")->required();
  site->add_option("OUT", site_options.out, "the site's directory")->required();
  site->add_option("--player", site_options.player,
                   "the web player's tolp-player.js (default: the web build beside the tool)");
  site->add_option("-j,--jobs", site_options.jobs, "presentations looked at at once (default 1)");
  site->add_option("--shard", site_shard,
                   "look only at the inputs whose position modulo N is I-1; the index is "
                   "written by a run without --shard")
      ->type_name("I/N");

  std::string source;
  std::string output;
  CLI::App* pack = AddCommand(app, "pack",
                              "Build a presentation from a directory of sources "
                              "(presentation.json and the files it names).");
  pack->add_option("SRC", source, "the source directory")->required();
  pack->add_option("-o,--output", output, "the presentation file to write")->required();

  CheckOptions check_options;
  CLI::App* check = AddCommand(
      app, "check",
      "Judge presentations (.tlp) or scripts (a script.txt, with the presentation.json beside it) "
      "without running them (a presentation is also run for up to 600 s to find where its picture "
      "flashes more than three times a second): well-formed (the structure), valid (the script and "
      "what it uses) "
      "and, with --expect, consistent with what the metadata says. Findings: FILE:LINE:COLUMN: "
      "error|warning: TEXT. Exit 0 valid, 4 findings, 5 not consistent, 2 damaged, 6 not a "
      "presentation (no signature), 3 cannot read.");
  check->add_option("FILE", check_options.files, "presentations or scripts")->required();
  check->add_flag("--json", check_options.json, "print one JSON object (schema tolp-check/1)");
  check->add_option("--expect", check_options.expect,
                    "a JSON object of what the metadata says: sha256, size, duration, images, "
                    "palettes, sounds, first_number, time_scale");

  // Has to come after the last command is defined, and before both the visitor and the parse, so
  // that each of them sees the finished definition.
  DressForHelp(app);
  if (describe) {
    // The visitor gets the definition with nothing parsed; no command runs on this path.
    describe(app);
    return kExitOk;
  }
  try {
    // The handlers below go from derived types to their base: help, version and surplus arguments
    // are all kinds of ParseError in CLI11, and a ParseError handler placed first would swallow
    // them.
    app.parse(tool_argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // app.exit prints the requested text itself and returns CLI11's code, which is mapped here to
    // the tool's own exit codes.
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ExtrasError& e) {
    // "tolp info a.tlp -- -x": what follows "--" here is only the command's own arguments.
    const bool dashes = std::find_if(argv + 1, argv + argc, [](const char* a) {
                          return std::strcmp(a, "--") == 0;
                        }) != argv + argc;
    if (dashes && command_word && !TakesScriptOptions(command_word)) {
      return UsageError(command_word,
                        "takes no script options (after --, only its own arguments: " +
                            std::string(e.what()) + ")");
    }
    std::fprintf(stderr, "%s\nRun with --help for more information.\n",
                 Explain(app, tool_argc, argv, e).c_str());
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    // A ParseError with code 0 is a request that succeeded, not a mistake, so CLI11 prints its
    // text and nothing is explained.
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOk : kExitUsage;
    // Explain is given tool_argc, not argc, so a word behind "--" that belongs to the script is
    // never offered as the output that render may have meant.
    std::fprintf(stderr, "%s\nRun with --help for more information.\n",
                 Explain(app, tool_argc, argv, e).c_str());
    return kExitUsage;
  }

  // Here the list holds the parsed commands only, and it cannot be empty because the parse fails
  // without a command.
  CLI::App* chosen = app.get_subcommands().front();
  SetCommandName(chosen->get_name());
  const std::string name = chosen->get_name();
  if (has_script_options && chosen != render && chosen != play && chosen != trace &&
      chosen != batch) {
    return UsageError(name, "takes no script options (nothing may follow --)");
  }

  // Commands whose values need no further check here are called at once; the rest validate first.
  // Render has no test of its own and takes whatever is left at the end, so a new command needs
  // its branch above that point, or it would run as a render with no file set.
  if (chosen == info) return RunInfo(file, json);
  if (chosen == extract) return RunExtract(file, dir, palette, extract_force);
  if (chosen == play) return RunPlay(file, script_options, play_at);
  if (chosen == pack) return RunPack(source, output);
  if (chosen == check) return RunCheck(check_options);
  if (chosen == verify) return RunVerify(verify_manifest, verify_quiet);
  if (chosen == batch) {
    std::string why;
    // An empty text means no shard was asked for, and the shard fields keep their defaults. On
    // failure ParseShard supplies the reason that is shown to the user.
    if (!batch_shard.empty() &&
        !ParseShard(batch_shard, batch_options.shard, batch_options.shards, &why)) {
      return UsageError(name, why);
    }
    if (batch_options.jobs < 1 || batch_options.jobs > 256) {
      return UsageError(name, "-j must lie from 1 to 256");
    }
    batch_options.script_options = script_options;
    return RunBatch(batch_options);
  }
  if (chosen == site) {
    std::string why;
    if (!site_shard.empty() &&
        !ParseShard(site_shard, site_options.shard, site_options.shards, &why)) {
      return UsageError(name, why);
    }
    if (site_options.jobs < 1 || site_options.jobs > 256) {
      return UsageError(name, "-j must lie from 1 to 256");
    }
    return RunSite(site_options);
  }
  if (chosen == thumbnail) {
    if (thumbnail_size < 8 || thumbnail_size > 1024) {
      return UsageError(name, "--size must lie from 8 to 1024");
    }
    return RunThumbnail(file, thumbnail_out, thumbnail_size);
  }
  if (chosen == trace) {
    std::string why;
    // An option object converts to true when it appeared on the command line. Without it the field
    // keeps its default, rather than taking the 0 that the local variable starts with.
    if (*trace_from_option) trace_options.from = trace_from;
    if (*trace_until_option) {
      // Written as !(x > 0) and not x <= 0 so that a NaN is refused too: every ordered comparison
      // with NaN is false, so x <= 0 would let it pass. Infinity is caught by the upper bound.
      if (!(trace_until > 0) || trace_until > kMaxRenderSeconds) {
        return UsageError(name, "--until must lie above 0 and at most 600");
      }
      trace_options.until = trace_until;
    }
    // Must precede the cast to unsigned: -1 would otherwise turn into the largest 64-bit count and
    // lift the limit altogether.
    if (trace_max_lines < 1) return UsageError(name, "--max-lines must be 1 or more");
    trace_options.max_lines = static_cast<std::uint64_t>(trace_max_lines);
    // Runs before the session is read, because the keys given as options are appended to the
    // session's keys below.
    if (!trace_run.Take(trace_options.run, &why)) return UsageError(name, why);
    trace_options.run.script_options = script_options;
    if (!trace_run.session().empty()) {
      // A bare "--" with nothing behind it counts as giving script options, since the flag records
      // the separator and not the number of words. Refusing the mix keeps the session from
      // silently replacing a clock or options the user typed.
      if (trace_run.clock_given() || has_script_options) {
        return UsageError(name,
                          "--keys takes the clock and the script options from the session: give "
                          "neither --clock nor script options with it");
      }
      Session session;
      // Any failure ends the command with the code ReadSessionOf returned, before the trace
      // options are touched.
      if (const int code = ReadSessionOf(trace_run.session(), trace_options.file, session);
          code != kExitOk) {
        return code;
      }
      // The session's keys come first and those from the command line follow; the two lists are
      // joined without sorting by time.
      std::vector<KeyPress> keys = session.keys;
      keys.insert(keys.end(), trace_options.run.keys.begin(), trace_options.run.keys.end());
      trace_options.run.keys = std::move(keys);
      trace_options.run.clock_us = session.start_of_day_us;
      trace_options.run.script_options = session.script_options;
      // A typed --until wins over the position saved in the session. A missing or zero position
      // leaves the end unset, so the default applies. 2,500,000 µs gives 2.5 s, and a position
      // beyond kMaxRenderSeconds is cut to it, the same bound a typed value has to meet.
      if (!trace_options.until && session.position_us && *session.position_us > 0) {
        trace_options.until =
            std::min(static_cast<double>(*session.position_us) / 1e6, kMaxRenderSeconds);
      }
    }
    return RunTrace(trace_options);
  }

  // render
  std::string why;
  if (*seconds_option) {
    if (!(seconds > 0) || seconds > kMaxRenderSeconds) {
      return UsageError(name, "--seconds must lie above 0 and at most 600");
    }
    render_options.seconds = seconds;
  }
  if (*at_option) {
    // Unlike --seconds, 0 is allowed: it asks for the picture at the very start, while a render
    // lasting 0 seconds would have nothing to show. The negated form refuses NaN here as well.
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
  // Trace embeds its RunOptions, but render keeps the same settings as fields of its own, so they
  // are copied one by one. A setting added to RunOptions has no effect on render until it is
  // copied here too.
  RunOptions run;
  if (!render_run.Take(run, &why)) return UsageError(name, why);
  render_options.clock_us = run.clock_us;
  render_options.keys = run.keys;
  render_options.max_time_seconds = run.max_time_seconds;
  render_options.allow_partial = run.allow_partial;
  render_options.script_options = script_options;
  const std::string& render_session = render_run.session();
  if (!render_session.empty()) {
    if (render_run.clock_given() || has_script_options) {
      return UsageError(name,
                        "--keys takes the clock and the script options from the session: give "
                        "neither --clock nor script options with it");
    }
    // Comes after the copies above, which would otherwise overwrite whatever the session sets in
    // render_options.
    if (const int code = ApplySession(render_session, render_options); code != kExitOk) {
      return code;
    }
    // The clock is in microseconds, so a remainder means a fraction of a second: 43,200,500,000 is
    // half a second past 12:00:00 and leaves 500,000. This only warns; the render and its manifest
    // are still made.
    if (!render_manifest.empty() && render_options.clock_us % 1000000 != 0) {
      Warn(
          "--keys %s starts at a time of day between two seconds, which the manifest's clock "
          "(HH:MM:SS) cannot say: verify may not make the same render",
          render_session.c_str());
    }
  }
  if (!render_manifest.empty()) return RunRenderWithManifest(render_options, render_manifest);
  return RunRender(render_options);
}

}  // namespace

// The outermost layer: it runs RunCommand and turns each exception that leaves it into a message
// and an exit code.
int RunTool(int argc, char** argv, const CommandLineVisitor& describe) {
  // Nothing a command meets escapes as an abort: running out of memory or threads is a
  // resource failure, anything else the input's.
  const std::string command = argc > 1 ? argv[1] : "";
  // The command is argv[1] as typed, which may be an unknown word or an option, so it is escaped
  // just like the exception's text.
  const auto report = [&](const char* what) {
    // An exception's text may quote the input (a JSON parser's "last read: ..."); shown escaped.
    std::fprintf(stderr, "tolp %s: %s\n", Printable(command).c_str(), Printable(what).c_str());
  };
  try {
    // The order of the handlers decides the exit code: bad_alloc and system_error both derive from
    // std::exception, and behind it they would be reported as a bad presentation. A
    // std::filesystem error is a system_error and so ends with kExitIo.
    return RunCommand(argc, argv, describe);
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
