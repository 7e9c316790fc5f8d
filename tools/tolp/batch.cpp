// `tolp batch`: converts the presentations of a directory or a manifest, each by a child process
// of this tool (`render`, or `info --json`), up to -j at once; the report is written as it goes
// and lets an interrupted batch go on where it stopped.
#include "tools/tolp/batch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/kernel/file_read.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/json_text.h"
#include "tools/tolp/render.h"
#include "tools/tolp/sha256.h"
#include "tools/tolp/signal_catcher.h"
#include "tools/tolp/temp_folder.h"
#include "tools/tolp/tool_messages.h"

// Converts a sorted list of inputs by running this same program once for each one that needs it,
// and gathers the outcomes in a JSON report. RunBatch lists the inputs, keeps those of its shard,
// loads what an earlier report finished, then alternates between filling free job slots and
// waiting for one child to end. An input has the same index in inputs, entries and finished, and
// only the parent process touches these, so no lock is needed. A child's messages come back
// through its own log file, read after it has ended.
extern char** environ;

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string input;  // relative
  std::uint64_t size = 0;
  std::string sha256;
  std::string result;  // "ok", "failed"
  int exit_code = 0;
  std::vector<std::string> warnings;
  std::string error;
  double duration = 0;
  std::string output;               // relative to OUT; empty when nothing was written
  nlohmann::ordered_json manifest;  // the render's manifest (null for json outputs)
};

/// A path as an argument of a child: one that begins with "-" would be read as an option.
std::string ArgumentPath(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

}  // namespace

/// Hashes a regular file of at most the largest presentation's size. Opened without blocking
/// and checked on the open file, so a FIFO or device is refused at once, before any read.
/// False with `why` and the exit code an input that fails this way gets.
bool HashFile(const std::string& path, std::string& hex, std::uint64_t& size, std::string& why,
              int& exit_code) {
  exit_code = kExitIo;
  kernel::FileReadError error;
  const int fd = kernel::OpenRegularFile(path, kernel::kMaxPresentationBytes, size, &error);
  if (fd < 0) {
    if (error.failure == kernel::FileReadFailure::kTooLarge) {
      why = path + ": not a presentation: " + error.message;
      exit_code = kExitBadPresentation;
    } else {
      why = path + ": cannot read: " + error.message;
    }
    return false;
  }
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = path + ": cannot read: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
    if (size > kernel::kMaxPresentationBytes) {  // it grew while it was read
      why = path + ": not a presentation: it grew past " +
            std::to_string(kernel::kMaxPresentationBytes) + " bytes while it was read";
      exit_code = kExitBadPresentation;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  hex = hash.Hex();
  return true;
}

namespace {

/// Makes the folders of `relative` (an output's folder, relative to `out`) one at a time, each
/// checked to be a directory of its own, not a link: an output never lands outside OUT through
/// a link planted on its way. False with `why` filled.
bool MakeOutputFolders(const std::string& out, const fs::path& relative, std::string& why) {
  fs::path at(out);
  for (const fs::path& part : relative) {
    at /= part;
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) {
      why = at.string() + ": cannot create directory: " + std::strerror(errno);
      return false;
    }
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      why = at.string() + (S_ISLNK(st.st_mode) ? ": is a link (outputs stay inside " + out + ")"
                                               : ": exists and is not a directory");
      return false;
    }
  }
  return true;
}

std::string SelfPath() {
  std::error_code ec;
  // Linux offers the running program under this link, so the children run the same program
  // whatever the search path holds.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("tolp") : self.string();
}

struct Child {
  pid_t pid = -1;
  std::size_t index = 0;
  std::string log;       // the child's standard error
  std::string manifest;  // where a render child writes its manifest
  std::chrono::steady_clock::time_point started;
  // info --json: the child's standard output, put in place only when the child succeeds.
  std::unique_ptr<AtomicFile> stdout_file;
};

/// The children under way. Whatever ends the batch (the end, a failure, an exception), the
/// children still running are ended and reaped when this goes, and their temporary files go
/// with them (render removes its own on SIGTERM; info's standard output is an AtomicFile here).
class Children {
 public:
  ~Children() { StopAll(); }
  std::vector<Child>& list() { return list_; }
  void StopAll() {
    for (const Child& c : list_) ::kill(c.pid, SIGTERM);
    for (const Child& c : list_) {
      int status = 0;
      while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    list_.clear();
  }

 private:
  std::vector<Child> list_;
};

/// The folder of the children's logs, made under an unpredictable name in OUT and removed with
/// everything in it when this goes.
class LogFolder : public TempFolder {
 public:
  explicit LogFolder(const std::string& out)
      : TempFolder((fs::path(out) / ".batch-logs-XXXXXX").string()) {}
};

// Starts `tolp ARGS` with its standard error sent to `stderr_path` and its standard output to
// `stdout_fd` (or nowhere).
bool Spawn(const std::vector<std::string>& args, int stdout_fd, const std::string& stderr_path,
           pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The log is a new file in the batch's own log folder.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> lines;
  if (!ReadWholeFile(path, bytes, nullptr)) return lines;
  std::string line;
  for (std::uint8_t b : bytes) {
    if (b == '\n') {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(b));
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

nlohmann::ordered_json ToJson(const Entry& e) {
  nlohmann::ordered_json j;
  j["input"] = JsonText(e.input);
  j["size"] = e.size;
  j["sha256"] = e.sha256;
  j["result"] = e.result;
  if (e.result == "failed") {
    j["exit_code"] = e.exit_code;
    j["error"] = JsonText(e.error);
  }
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  for (const std::string& w : e.warnings) warnings.push_back(JsonText(w));
  j["warnings"] = warnings;
  j["duration"] = std::round(e.duration * 1000) / 1000;
  if (e.output.empty()) {
    j["output"] = nullptr;  // nothing was written
  } else {
    j["output"] = JsonText(e.output);
  }
  if (!e.manifest.is_null()) j["manifest"] = e.manifest;
  return j;
}

}  // namespace

std::vector<std::string> BatchFormats() {
  std::vector<std::string> formats;
  for (const RenderOutput& row : RenderOutputs()) {
    if (row.kind == OutputKind::kDirectory) {
      formats.emplace_back("png");  // a directory of frames
    } else if (row.kind != OutputKind::kPng) {
      formats.emplace_back(row.extension[0] == '.' ? row.extension + 1 : row.extension);
    }
  }
  formats.emplace_back("json");
  return formats;
}

namespace {

int RunBatchSteps(const BatchOptions& options) {
  const std::vector<std::string> formats = BatchFormats();
  if (std::find(formats.begin(), formats.end(), options.format) == formats.end()) {
    std::string list;
    for (std::size_t i = 0; i < formats.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + formats[i];
    }
    Say("--format %s: expected %s", options.format.c_str(), list.c_str());
    return kExitUsage;
  }
  std::string base, why;
  std::vector<std::string> all;
  if (!ListBatchInputs(options.input, base, all, &why)) {
    Say("%s", why.c_str());
    return kExitIo;
  }
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i % static_cast<std::size_t>(options.shards) ==
        static_cast<std::size_t>(options.shard - 1)) {
      inputs.push_back(all[i]);
    }
  }
  std::error_code ec;
  fs::create_directories(options.out, ec);
  if (!fs::is_directory(options.out)) {
    Say("%s: cannot create directory", options.out.c_str());
    return kExitIo;
  }
  const std::string report_name = options.shards == 1
                                      ? std::string("report.json")
                                      : "report-" + std::to_string(options.shard) + "-of-" +
                                            std::to_string(options.shards) + ".json";
  const std::string report_path = (fs::path(options.out) / report_name).string();
  if (const std::string refusal = OutputPathRefusal(report_path); !refusal.empty()) {
    Say("%s: cannot write the report: %s", report_path.c_str(), refusal.c_str());
    return kExitIo;
  }

  const LogFolder logs(options.out);
  if (logs.path().empty()) {
    Say("%s: cannot create the folder of the logs: %s", options.out.c_str(), std::strerror(errno));
    return kExitIo;
  }
  // What an earlier run of the same report finished: kept when the input has not changed. A
  // report that is not a regular file, or larger than this command writes, counts as none.
  std::map<std::string, BatchDoneEntry> done;
  {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    if (kernel::ReadWholeRegularFile(report_path, kMaxReportBytes, data, size, nullptr)) {
      done = ParseBatchReport(data.get(), size);
    }
  }

  std::vector<Entry> entries(inputs.size());
  std::vector<bool> finished(inputs.size(), false);
  // The report is written as the inputs finish, at most once a second (each write is the whole
  // report, so writing it after every input would grow with the square of a large collection's
  // size), and always at the end; an interrupted batch loses at most that second's results,
  // which the next run converts again.
  auto last_write = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  std::string report_error;
  const auto write_report = [&](bool at_end) {
    const auto now = std::chrono::steady_clock::now();
    if (!at_end && now - last_write < std::chrono::seconds(1)) return true;
    last_write = now;
    nlohmann::ordered_json report;
    report["schema"] = "tolp-batch/1";
    report["format"] = options.format;
    report["shard"] = std::to_string(options.shard) + "/" + std::to_string(options.shards);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (finished[i]) list.push_back(ToJson(entries[i]));
    }
    report["inputs"] = list;
    return WriteFileAtomically(report_path, DumpJson(report, 2) + "\n", &report_error);
  };

  const std::string self = SelfPath();
  const int jobs = std::max(1, options.jobs);
  Children children;
  std::vector<Child>& running = children.list();
  std::size_t next = 0, failures = 0, converted = 0, skipped = 0;
  std::map<std::string, std::string> output_of;  // output name -> the input that has it
  const auto fail_entry = [&](std::size_t i, int exit_code, const std::string& error) {
    Entry& e = entries[i];
    e.result = "failed";
    e.exit_code = exit_code;
    e.error = error;
    e.output.clear();
    ++failures;
    finished[i] = true;
    Say("%s: failed: %s", e.input.c_str(), error.c_str());
    write_report(false);
  };
  const auto finish = [&](Child& child, int status) {
    Entry& e = entries[child.index];
    e.duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - child.started).count();
    e.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (const std::string& line : ReadLines(child.log)) {
      if (line.find("warning") != std::string::npos) {
        e.warnings.push_back(line);
      } else if (line.rfind("wrote ", 0) != 0) {
        e.error += (e.error.empty() ? "" : "\n") + line;
      }
    }
    fs::remove(child.log, ec);
    if (e.exit_code == 0 && child.stdout_file) {
      std::string commit_error;
      if (!child.stdout_file->Commit(&commit_error)) {
        e.exit_code = kExitIo;
        e.error = (fs::path(options.out) / e.output).string() + ": cannot write: " + commit_error;
      }
    }
    if (!child.manifest.empty()) {
      // The render's own manifest, its paths relative to OUT.
      std::ifstream in(child.manifest);
      if (in) e.manifest = nlohmann::ordered_json::parse(in, nullptr, false);
      if (e.manifest.is_discarded()) e.manifest = nullptr;
      fs::remove(child.manifest, ec);
    }
    e.result = e.exit_code == 0 ? "ok" : "failed";
    if (e.exit_code == 0) {
      ++converted;
      e.error.clear();
    } else {
      ++failures;
      e.output.clear();
      if (e.error.empty()) {
        e.error = WIFEXITED(status)
                      ? "the converter ended with exit code " + std::to_string(e.exit_code) +
                            " and said nothing"
                      : "the converter was ended by signal " + std::to_string(WTERMSIG(status));
      }
      std::string shown = e.error;
      std::replace(shown.begin(), shown.end(), '\n', ';');
      Say("%s: failed (exit %d): %s", e.input.c_str(), e.exit_code, shown.c_str());
    }
    finished[child.index] = true;
    write_report(false);
  };

  while ((next < inputs.size() || !running.empty()) && !SignalCatcher::caught()) {
    while (next < inputs.size() && static_cast<int>(running.size()) < jobs &&
           !SignalCatcher::caught()) {
      const std::size_t i = next++;
      Entry& e = entries[i];
      e.input = inputs[i];
      if (const std::string problem = BatchInputProblem(e.input); !problem.empty()) {
        fail_entry(i, kExitUsage, problem);
        continue;
      }
      const std::string output = BatchOutputName(inputs[i], options.format);
      if (IsBatchReportName(output)) {
        fail_entry(i, kExitUsage,
                   "its output " + output + " would take the name of the batch's reports");
        continue;
      }
      if (const auto taken = output_of.find(output); taken != output_of.end()) {
        fail_entry(i, kExitUsage, "its output " + output + " is that of " + taken->second);
        continue;
      }
      output_of[output] = e.input;
      const std::string in_path = (fs::path(base) / inputs[i]).string();
      const std::string out_path = (fs::path(options.out) / output).string();
      int hash_exit = 0;
      if (!HashFile(in_path, e.sha256, e.size, why, hash_exit)) {
        fail_entry(i, hash_exit, why);
        continue;
      }
      e.output = output;
      const auto earlier = done.find(JsonText(e.input));
      const fs::file_status out_status = fs::symlink_status(out_path, ec);
      const bool out_there =
          options.format == "png" ? fs::is_directory(out_status) : fs::is_regular_file(out_status);
      if (earlier != done.end() && earlier->second.sha256 == e.sha256 &&
          earlier->second.output == JsonText(output) && out_there) {
        e.result = "ok";
        e.duration = earlier->second.duration;
        e.warnings = earlier->second.warnings;
        e.manifest = earlier->second.manifest;
        finished[i] = true;
        ++skipped;
        continue;
      }
      if (!MakeOutputFolders(options.out, fs::path(output).parent_path(), why)) {
        fail_entry(i, kExitIo, why);
        continue;
      }
      Child child;
      std::vector<std::string> args{self};
      int stdout_fd = -1;
      if (options.format == "json") {
        child.stdout_file = std::make_unique<AtomicFile>(out_path);
        if (!child.stdout_file->ok()) {
          fail_entry(i, kExitIo, out_path + ": cannot write: " + child.stdout_file->error());
          continue;
        }
        stdout_fd = child.stdout_file->fd();
        args.insert(args.end(), {"info", ArgumentPath(in_path), "--json"});
      } else {
        // A directory of frames is named with a slash at its end, whatever its name looks like.
        const std::string render_out = options.format == "png" ? out_path + "/" : out_path;
        args.insert(args.end(), {"render", ArgumentPath(in_path), "-o", ArgumentPath(render_out),
                                 "--quiet", "--force"});
        if (!options.script_options.empty()) {
          args.push_back("--");
          args.insert(args.end(), options.script_options.begin(), options.script_options.end());
        }
      }
      child.index = i;
      child.log = (fs::path(logs.path()) / (std::to_string(i) + ".log")).string();
      if (options.format != "json") {
        // Beside the report, so that its paths are relative to the report's folder too.
        child.manifest = (fs::path(options.out) / (".batch-manifest-" + std::to_string(::getpid()) +
                                                   "-" + std::to_string(i) + ".json"))
                             .string();
        args.insert(args.begin() + 7, {"--manifest", child.manifest});
      }
      child.started = std::chrono::steady_clock::now();
      if (!Spawn(args, stdout_fd, child.log, child.pid)) {
        fail_entry(i, kExitIo, "the converter could not be started");
        continue;
      }
      running.push_back(std::move(child));
    }
    if (running.empty()) continue;
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;  // a signal: the loop's condition sees it
      break;
    }
    for (std::size_t c = 0; c < running.size(); ++c) {
      if (running[c].pid != pid) continue;
      finish(running[c], status);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(c));
      break;
    }
  }
  children.StopAll();
  if (!write_report(true)) {
    Say("%s: cannot write the report: %s", report_path.c_str(), report_error.c_str());
    return kExitIo;
  }
  if (SignalCatcher::caught()) {
    Say("interrupted: %zu of %zu inputs done; run again to go on", converted + skipped + failures,
        inputs.size());
    return kExitIo;
  }
  Say("%zu input%s: %zu converted, %zu unchanged since the last run, %zu failed; report %s",
      inputs.size(), inputs.size() == 1 ? "" : "s", converted, skipped, failures,
      report_path.c_str());
  return failures == 0 ? kExitOk : kExitBadPresentation;
}

}  // namespace

int RunBatch(const BatchOptions& options) {
  int code;
  {
    // SIGINT and SIGTERM end the batch between two events: the children are ended and reaped,
    // the report written, the log folder removed. No restart: a wait for a child returns on
    // the signal.
    SignalCatcher signals({.restart_calls = false, .raise_when_done = false});
    code = RunBatchSteps(options);
  }
  // Everything is cleaned up by now (children, log folder); a signal that stopped the batch
  // ends the process as it would have.
  SignalCatcher::RaiseCaught();
  return code;
}

}  // namespace tolp::tool
