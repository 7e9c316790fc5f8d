// Runs the tool and the threaded player over a set of hostile presentations built in a temporary
// directory, and prints what each run cost: for every file, `tolp info`, `tolp info --json`,
// `tolp extract`, a 600 s `tolp render FILE -o out.wav --quiet`, a 600 s `tolp trace` and
// `tolp thumbnail` (real time, the child's peak resident memory, exit code); `tolp pack` over
// hostile sources (1 Hz WAVs packed at 65,535 Hz, presentation.json nested 16 M deep); the time
// from a SIGINT to the exit of a render interrupted at a few moments; and the time Stop() takes
// on a threaded Playback interrupted at a few moments. Ends with the worst figures against the
// targets:
//   - a 600 s render or trace ends within --max-time, and under 60 s for every file under 1 MB;
//   - a thumbnail takes at most its 5 s (and half a second for the start and the exit);
//   - a stop (player or render) takes under 50 ms;
//   - info, extract, render, trace and thumbnail peak under 64 MB plus twice the file's size;
//   - pack refuses what it cannot hold within 5 s.
//   hostile_set_runner --tolp PATH [--max-time S] [--only NAME] [--keep DIR] [--signal-wait S]
//                      [--require-targets]
// --max-time is passed to every render (without it, the tool's default of 300 s applies);
// --only keeps the files whose name holds NAME; --keep builds the set in DIR and leaves it there.
// --signal-wait: a render still running S s after its SIGINT is killed (default 15; its
// latency is then reported as over S s). With --require-targets, exits 1 when a target is missed.
// Run by bench/hostile_set.sh.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/null_audio_device.h"
#include "engine/sound/queued_audio_stream.h"
#include "tests/support/graphics_archive_builder.h"
#include "tests/support/hostile_files.h"
#include "tests/support/presentation_builder.h"

namespace {

using Steady = std::chrono::steady_clock;
using tolp::testing::Bytes;
using tolp::testing::PresentationBuilder;

double SecondsSince(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

struct HostileFile {
  std::string name;
  std::string path;
  std::uint64_t size = 0;  // as stat reports it (0 for a FIFO or a directory)
};

Bytes Presentation(const std::string& script) {
  return PresentationBuilder().Script(script).Build();
}

// 4,095 one-code records without an end code, then 65,000 bytes of codes: every image's codes
// run on to the end of the chunk.
Bytes RunOnCodes() {
  tolp::testing::GraphicsArchiveBuilder archive;
  for (int i = 0; i < 4095; ++i) archive.Image(0, 0, 9, 79, std::vector<std::uint8_t>{0x33});
  archive.Image(0, 0, 79, 479, std::vector<std::uint8_t>(65'000, 0x3F));
  // Draws every image once, then halts.
  return PresentationBuilder().Script("[4096 d@1 +@1,1 ] \\").Chunk(archive.Build()).Build();
}

// A file whose script is `script`, however long: the header's text length (16 bits) cannot
// count it, so the header's number line is followed by a sound chunk with no sounds whose
// length runs to the end of the file, and the header's mark lines and the script come after the
// chunk's end record (the chunk walk stops at the end of the file; the script is read in place).
Bytes LongScript(const std::string& script) {
  Bytes out;
  tolp::testing::AppendString(out, "TLP");
  out.resize(8, 0);
  tolp::testing::AppendU16(out, 10);  // the chunk starts at 10 + 10, behind "1 1.0\n"
  tolp::testing::AppendString(out, "TOLP1 1.0\n");
  Bytes chunk = tolp::testing::EmptySoundArchive();
  tolp::testing::AppendString(chunk, "\n.\n.\n.\n");
  tolp::testing::AppendString(chunk, script);
  tolp::testing::AppendU32(out, static_cast<std::uint32_t>(chunk.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// 400 full-height records of 60,000 codes each, none with an end code: drawing image i decodes
// every code from its start to the end of the chunk (24 MB for the first); the script draws each
// once, with no wait between the draws.
Bytes LongRunOnCodes() {
  tolp::testing::GraphicsArchiveBuilder archive;
  for (int i = 0; i < 400; ++i) {
    archive.Image(0, 0, 79, 479, std::vector<std::uint8_t>(60'000, 0x3F));
  }
  return PresentationBuilder().Script("[400 d@1 +@1,1 ] \\").Chunk(archive.Build()).Build();
}

bool Write(const std::string& path, const Bytes& bytes);

// An 8-bit mono WAV at 1 Hz of `samples` samples.
Bytes OneHertzWav(std::uint32_t samples) {
  Bytes wav;
  tolp::testing::AppendString(wav, "RIFF");
  tolp::testing::AppendU32(wav, 36 + samples);
  tolp::testing::AppendString(wav, "WAVEfmt ");
  tolp::testing::AppendU32(wav, 16);
  tolp::testing::AppendU16(wav, 1);  // PCM
  tolp::testing::AppendU16(wav, 1);  // mono
  tolp::testing::AppendU32(wav, 1);  // 1 Hz
  tolp::testing::AppendU32(wav, 1);
  tolp::testing::AppendU16(wav, 1);
  tolp::testing::AppendU16(wav, 8);
  tolp::testing::AppendString(wav, "data");
  tolp::testing::AppendU32(wav, samples);
  for (std::uint32_t i = 0; i < samples; ++i)
    wav.push_back(static_cast<std::uint8_t>(128 + i % 64));
  if (samples % 2) wav.push_back(0);
  return wav;
}

struct PackSource {
  std::string name;
  std::string dir;
  bool refused;  // pack must refuse it (within 5 s)
};

// Source folders for pack: 1 Hz sounds packed at 65,535 Hz (100 samples: a 6.5 MB record;
// 4,000: 262 MB, within the 256 MiB limit; 4,100 and 100,000: beyond it), and presentation.json
// of 16 MiB of "[" and of 8 Mi levels closed again.
std::vector<PackSource> BuildPackSources(const std::string& root) {
  std::vector<PackSource> sources;
  const auto make = [&](const std::string& name, const std::string& json, const Bytes* wav,
                        bool refused) {
    const std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    if (wav && !Write(dir + "/slow.wav", *wav)) std::exit(2);
    if (!Write(dir + "/presentation.json", Bytes(json.begin(), json.end()))) std::exit(2);
    sources.push_back({name, dir, refused});
  };
  const std::string sound = R"({"sounds": [{"file": "slow.wav", "rate": 65535}]})";
  for (const auto& [samples, refused] : {std::pair{100u, false}, std::pair{4000u, false},
                                         std::pair{4100u, true}, std::pair{100000u, true}}) {
    const Bytes wav = OneHertzWav(samples);
    make("pack_1Hz_" + std::to_string(samples) + "_samples", sound, &wav, refused);
  }
  make("pack_json_16MiB_open", std::string(16u << 20, '['), nullptr, true);
  make("pack_json_8Mi_closed", std::string(8u << 20, '[') + std::string(8u << 20, ']'), nullptr,
       true);
  return sources;
}

bool Write(const std::string& path, const Bytes& bytes) {
  if (tolp::testing::WriteFile(path, bytes)) return true;
  std::fprintf(stderr, "hostile_set_runner: cannot write %s\n", path.c_str());
  return false;
}

std::vector<HostileFile> BuildSet(const std::string& dir) {
  std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> makers = {
      {"busy_o2", [](const std::string& p) { return Write(p, Presentation("[o2 ]")); }},
      {"block_skip_50MB",
       [](const std::string& p) {
         return Write(p, LongScript(tolp::testing::LongBlockSkip(50'000'000)));
       }},
      {"block_skip_loop_50MB",
       [](const std::string& p) {
         return Write(p, LongScript("[ {=0,1" + std::string(50'000'000, 'x') + "} ] \\"));
       }},
      {"full_canvas_4096",
       [](const std::string& p) { return Write(p, tolp::testing::ManyFullCanvasImages(4096)); }},
      {"designators_30M",
       [](const std::string& p) {
         return Write(p, LongScript(tolp::testing::LongDesignatorRun(30'000'000)));
       }},
      {"run_on_codes_4096", [](const std::string& p) { return Write(p, RunOnCodes()); }},
      {"run_on_codes_24MB", [](const std::string& p) { return Write(p, LongRunOnCodes()); }},
      {"block_skip_loop_256MB",
       [](const std::string& p) {
         return Write(p, LongScript("[ {=0,1" + std::string(255'000'000, 'x') + "} ] \\"));
       }},
      {"spaces_60KB_then_loop",
       [](const std::string& p) {
         return Write(p, LongScript(std::string(60'000, ' ') + "#1 +@1,1 j1"));
       }},
      {"spaces_1MB_then_loop",
       [](const std::string& p) {
         return Write(p, LongScript(std::string(1'000'000, ' ') + "#1 +@1,1 j1"));
       }},
      {"loop_over_60KB_spaces",
       [](const std::string& p) {
         return Write(p, LongScript("#1 +@1,1" + std::string(60'000, ' ') + "j1"));
       }},
      {"cut_short",
       [](const std::string& p) {
         Bytes b = tolp::testing::ManyFullCanvasImages(300);
         b.resize(b.size() / 2);
         return Write(p, b);
       }},
      {"timed_loop", [](const std::string& p) { return Write(p, Presentation("#1 t1 +@1,1 j1")); }},
      {"white_space_50MB",
       [](const std::string& p) {
         return Write(p, LongScript(std::string(50'000'000, ' ') + "\\"));
       }},
      {"deep_loops",
       [](const std::string& p) {
         return Write(p, LongScript(std::string(500'000, '[') + "+@1,1 \\"));
       }},
      {"deep_calls",
       [](const std::string& p) { return Write(p, Presentation("#0 +@1,1 call0 \\")); }},
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"sparse_4GB",
       [](const std::string& p) {
         return Write(p, Presentation("\\")) && ::truncate(p.c_str(), off_t{4} << 30) == 0;
       }},
  };
  std::vector<HostileFile> files;
  for (const auto& [name, make] : makers) {
    HostileFile f{name, dir + "/" + name + ".tlp"};
    if (!make(f.path)) {
      std::fprintf(stderr, "hostile_set_runner: cannot make %s\n", f.path.c_str());
      std::exit(2);
    }
    struct stat st {};
    if (::stat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      f.size = static_cast<std::uint64_t>(st.st_size);
    }
    files.push_back(f);
  }
  return files;
}

struct ChildResult {
  int exit = -1;                  // exit code, or 128 + signal
  double real_s = 0;              // from fork to exit
  double peak_mb = 0;             // the child's peak resident set
  double signal_to_exit_ms = -1;  // when a signal was sent: the time from it to the exit
};

// Runs `args` (args[0] is the program) with standard output and error to /dev/null. With
// `signal_after_s` >= 0, sends SIGINT that long after the start (when the child still runs).
// Kills the child `kill_after_s` after the start, or after the signal when one was sent.
ChildResult RunChild(const std::vector<std::string>& args, double signal_after_s,
                     double kill_after_s) {
  ChildResult r;
  const auto start = Steady::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // As a user's command starts: a runner started in the background (where the shell ignores
    // SIGINT) must not hand that on, or an interrupt sent before the tool catches it is lost.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  bool signalled = false;
  bool killed = false;
  Steady::time_point signal_time;
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    const double t = SecondsSince(start);
    if (signal_after_s >= 0 && !signalled && t >= signal_after_s) {
      signal_time = Steady::now();
      ::kill(pid, SIGINT);
      signalled = true;
      continue;
    }
    if (signalled && !killed && SecondsSince(signal_time) >= kill_after_s) {
      // Still running that long after the signal: ended here, the latency is at least this.
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (!signalled && !killed && t >= kill_after_s) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  r.real_s = SecondsSince(start);
  if (signalled) {
    r.signal_to_exit_ms =
        std::chrono::duration<double, std::milli>(Steady::now() - signal_time).count();
  }
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return r;
}

double ResidentMb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  double mb = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) mb = std::strtod(line + 6, nullptr) / 1024.0;
  }
  std::fclose(status);
  return mb;
}

std::string SizeText(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (std::uint64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return text;
}

// The file's size as the memory target counts it: a size the tool refuses unread counts 0.
double MemoryTargetMb(const HostileFile& f) {
  const std::uint64_t counted = f.size > (std::uint64_t{256} << 20) ? 0 : f.size;
  return 64.0 + 2.0 * static_cast<double>(counted) / (1 << 20);
}

struct Worst {
  double value = -1;
  std::string where;
  void Note(double v, const std::string& w) {
    if (v > value) {
      value = v;
      where = w;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string tolp;
  std::string only;
  std::string keep;
  double max_time = -1;
  bool require_targets = false;
  double signal_wait_s = 15;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tolp" && i + 1 < argc) {
      tolp = argv[++i];
    } else if (arg == "--max-time" && i + 1 < argc) {
      max_time = std::atof(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (arg == "--signal-wait" && i + 1 < argc) {
      signal_wait_s = std::atof(argv[++i]);
    } else if (arg == "--require-targets") {
      require_targets = true;
    } else {
      std::fprintf(stderr,
                   "usage: hostile_set_runner --tolp PATH [--max-time S] [--only NAME] "
                   "[--keep DIR] [--signal-wait S] [--require-targets]\n");
      return 2;
    }
  }
  if (tolp.empty() || ::access(tolp.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "hostile_set_runner: give the tool with --tolp PATH\n");
    return 2;
  }
  tolp = std::filesystem::absolute(tolp).string();
  const double render_limit_s = max_time > 0 ? max_time : 300.0;

  tolp::testing::TempDir temp;
  const std::string dir = keep.empty() ? temp.path() : keep;
  std::filesystem::create_directories(dir);
  std::vector<HostileFile> files = BuildSet(dir);
  // A child's peak counts the copy of this process it starts as (until its exec): give the
  // builders' memory back first, and say what is left.
  ::malloc_trim(0);
  std::printf("(the peaks below include this program's resident memory at the fork: %.1f MB)\n",
              ResidentMb());
  if (!only.empty()) {
    std::erase_if(files,
                  [&](const HostileFile& f) { return f.name.find(only) == std::string::npos; });
  }
  const std::string out = temp.File("out");

  Worst render_time, render_time_small, stop_player, stop_render, trace_time, thumbnail_time,
      pack_refusal;
  double worst_memory_ratio = -1;  // peak / target
  std::string worst_memory_where;
  bool memory_missed = false;
  bool render_over_limit = false;  // past --max-time
  bool render_over_60 = false;     // a file under 1 MB, 60 s or more
  bool thumbnail_over = false;     // past its 5 s (and half a second)
  bool pack_missed = false;        // a refusal that took 5 s or more, or a wrong exit

  std::printf("%-22s %10s  %-12s %4s %9s %9s %9s\n", "file", "size", "command", "exit", "real s",
              "peak MB", "target MB");
  for (const HostileFile& f : files) {
    struct Command {
      const char* name;
      std::vector<std::string> args;
    };
    std::vector<std::string> render = {tolp, "render", f.path, "-o", out + ".wav", "--quiet"};
    std::vector<std::string> trace = {tolp, "trace", f.path};  // its default 100,000 lines
    if (max_time > 0) {
      for (auto* args : {&render, &trace}) {
        args->push_back("--max-time");
        args->push_back(std::to_string(max_time));
      }
    }
    const std::vector<Command> commands = {
        {"info", {tolp, "info", f.path}},
        {"info --json", {tolp, "info", f.path, "--json"}},
        {"extract", {tolp, "extract", f.path, out}},
        {"render", render},
        {"trace", trace},
        {"thumbnail", {tolp, "thumbnail", f.path, out + ".png"}},
    };
    for (const Command& c : commands) {
      std::filesystem::remove_all(out);
      std::filesystem::remove(out + ".wav");
      std::filesystem::remove(out + ".png");
      const ChildResult r = RunChild(c.args, -1, render_limit_s + 60);
      const double target = MemoryTargetMb(f);
      std::printf("%-22s %10s  %-12s %4d %9.2f %9.1f %9.1f%s\n", f.name.c_str(),
                  SizeText(f.size).c_str(), c.name, r.exit, r.real_s, r.peak_mb, target,
                  r.peak_mb > target ? "  OVER" : "");
      std::fflush(stdout);
      const std::string where = f.name + " " + c.name;
      if (r.peak_mb / target > worst_memory_ratio) {
        worst_memory_ratio = r.peak_mb / target;
        worst_memory_where = where + " (" + std::to_string(r.peak_mb) + " MB)";
      }
      if (r.peak_mb > target) memory_missed = true;
      if (std::string(c.name) == "trace") {
        trace_time.Note(r.real_s, f.name);
        if (r.real_s > render_limit_s + 1) render_over_limit = true;
        if (f.size < 1'000'000 && r.real_s >= 60) render_over_60 = true;
      }
      if (std::string(c.name) == "thumbnail") {
        thumbnail_time.Note(r.real_s, f.name);
        if (r.real_s > 5.5) thumbnail_over = true;
      }
      if (std::string(c.name) == "render") {
        render_time.Note(r.real_s, f.name);
        if (f.size < 1'000'000) render_time_small.Note(r.real_s, f.name);
        // --max-time is checked between steps: one second of slack for the start and the exit.
        if (r.real_s > render_limit_s + 1) render_over_limit = true;
        if (f.size < 1'000'000 && r.real_s >= 60) render_over_60 = true;
      }
    }
  }
  std::filesystem::remove_all(out);
  std::filesystem::remove(out + ".wav");
  std::filesystem::remove(out + ".png");

  // pack over hostile sources: what it must refuse, within 5 s.
  std::printf("\n%-28s %4s %9s %9s %s\n", "pack", "exit", "real s", "peak MB", "");
  for (const PackSource& p : BuildPackSources(dir + "/pack")) {
    if (!only.empty() && p.name.find(only) == std::string::npos) continue;
    const ChildResult r = RunChild({tolp, "pack", p.dir, "-o", out + ".tlp"}, -1, 600);
    std::filesystem::remove(out + ".tlp");
    const bool wrong = p.refused ? (r.exit != 2 || r.real_s >= 5) : r.exit != 0;
    std::printf("%-28s %4d %9.2f %9.1f %s\n", p.name.c_str(), r.exit, r.real_s, r.peak_mb,
                p.refused ? (wrong ? "refusal MISSED" : "refused") : (wrong ? "FAILED" : "packed"));
    std::fflush(stdout);
    if (p.refused) pack_refusal.Note(r.real_s, p.name);
    pack_missed = pack_missed || wrong;
  }

  // SIGINT to a render at a few moments.
  const double moments_s[] = {0.05, 0.3, 1.5};
  std::printf("\n%-22s %-10s %10s %6s\n", "render + SIGINT", "at s", "exit ms", "exit");
  for (const HostileFile& f : files) {
    for (const double at : moments_s) {
      std::vector<std::string> render = {tolp, "render", f.path, "-o", out + ".wav", "--quiet"};
      const ChildResult r = RunChild(render, at, signal_wait_s);
      std::filesystem::remove(out + ".wav");
      if (r.signal_to_exit_ms >= signal_wait_s * 1000) {
        std::printf("%-22s %-10.2f %10s %6d  (still running %.0f s after the signal: killed)\n",
                    f.name.c_str(), at,
                    (">" + std::to_string(static_cast<int>(signal_wait_s * 1000))).c_str(), r.exit,
                    signal_wait_s);
        stop_render.Note(r.signal_to_exit_ms, f.name + " at " + std::to_string(at) + " s (killed)");
      } else if (r.signal_to_exit_ms < 0) {
        std::printf("%-22s %-10.2f %10s %6d\n", f.name.c_str(), at, "(ended)", r.exit);
      } else {
        std::printf("%-22s %-10.2f %10.2f %6d\n", f.name.c_str(), at, r.signal_to_exit_ms, r.exit);
        stop_render.Note(r.signal_to_exit_ms, f.name + " at " + std::to_string(at) + " s");
      }
      std::fflush(stdout);
    }
  }

  // The desktop player's stop (its real-time driver's) at a few moments after the load.
  std::printf("\n%-22s %-10s %10s %10s %6s\n", "player Stop()", "at s", "load ms", "stop ms",
              "loaded");
  {
    tolp::sound::NullAudioDevice device;
    tolp::Playback playback{tolp::Playback::Settings{}};
    tolp::sound::QueuedAudioStream stream(&device);
    tolp::RealTimeDriver driver(playback, stream, {});
    driver.Start();
    for (const HostileFile& f : files) {
      for (const double at : moments_s) {
        auto t = Steady::now();
        const int loaded = driver.Load(f.path);
        const double load_ms = SecondsSince(t) * 1000;
        std::this_thread::sleep_for(std::chrono::duration<double>(at));
        t = Steady::now();
        driver.StopRun();
        const double stop_ms = SecondsSince(t) * 1000;
        std::printf("%-22s %-10.2f %10.2f %10.2f %6d\n", f.name.c_str(), at, load_ms, stop_ms,
                    loaded);
        std::fflush(stdout);
        stop_player.Note(stop_ms, f.name + " at " + std::to_string(at) + " s");
      }
    }
  }

  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  std::printf("\nworst figures (%s renders: --max-time %.0f s)\n",
              max_time > 0 ? "bounded" : "default", render_limit_s);
  std::printf(
      "  600 s render, real time:              %8.2f s   (%s)   target: within --max-time -> %s\n",
      render_time.value, render_time.where.c_str(), verdict(!render_over_limit));
  std::printf("  600 s render, real time, file < 1 MB: %8.2f s   (%s)   target: under 60 s -> %s\n",
              render_time_small.value, render_time_small.where.c_str(), verdict(!render_over_60));
  std::printf(
      "  600 s trace, real time:               %8.2f s   (%s)   target: within --max-time -> %s\n",
      trace_time.value, trace_time.where.c_str(), verdict(!render_over_limit));
  std::printf("  thumbnail, real time:                 %8.2f s   (%s)   target: 5 s -> %s\n",
              thumbnail_time.value, thumbnail_time.where.c_str(), verdict(!thumbnail_over));
  std::printf("  pack refusal, real time:              %8.2f s   (%s)   target: under 5 s -> %s\n",
              pack_refusal.value, pack_refusal.where.c_str(), verdict(!pack_missed));
  std::printf("  stop latency, player Stop():        %8.2f ms  (%s)   target: under 50 ms -> %s\n",
              stop_player.value, stop_player.where.c_str(), verdict(stop_player.value < 50));
  std::printf("  stop latency, render SIGINT:        %8.2f ms  (%s)   target: under 50 ms -> %s\n",
              stop_render.value, stop_render.where.c_str(), verdict(stop_render.value < 50));
  std::printf("  peak memory / (64 MB + 2 x size):   %8.2f     (%s)   target: under 1 -> %s\n",
              worst_memory_ratio, worst_memory_where.c_str(), verdict(!memory_missed));
  const bool all = !render_over_limit && !render_over_60 && stop_player.value < 50 &&
                   stop_render.value < 50 && !memory_missed && !thumbnail_over && !pack_missed;
  return all || !require_targets ? 0 : 1;
}
