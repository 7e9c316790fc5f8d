// `tolp batch`: converts the presentations of a directory or a manifest, each by a child process
// of this tool (`render`, or `info --json`), up to -j at once; the report is written as it goes
// and lets an interrupted batch go on where it stopped.
#include "tools/tolp/batch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tolp/atomic_file.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/sha256.h"
#include "tools/tolp/tool_messages.h"

extern char** environ;

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string input;  // relative
  std::uint64_t size = 0;
  std::string sha256;
  std::string result;  // "ok", "failed", "skipped"
  int exit_code = 0;
  std::vector<std::string> warnings;
  std::string error;
  double duration = 0;
  std::string output;  // relative to OUT
};

std::string OutputName(const std::string& relative, const std::string& format) {
  fs::path p(relative);
  if (format == "png") return p.replace_extension().string();  // a directory of frames
  return p.replace_extension("." + format).string();
}

}  // namespace

bool HashFile(const std::string& path, std::string& hex, std::uint64_t& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Sha256 hash;
  char buffer[1 << 16];
  size = 0;
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize n = in.gcount();
    if (n > 0) {
      hash.Update(buffer, static_cast<std::size_t>(n));
      size += static_cast<std::uint64_t>(n);
    }
  }
  hex = hash.Hex();
  return true;
}

namespace {

std::string SelfPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("tolp") : self.string();
}

struct Child {
  pid_t pid = -1;
  std::size_t index = 0;
  std::string log;  // the child's standard error
  std::chrono::steady_clock::time_point started;
};

// Starts `tolp ARGS` with its standard error (and, for info, standard output) sent to files.
bool Spawn(const std::vector<std::string>& args, const std::string& stdout_path,
           const std::string& stderr_path, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                   stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

nlohmann::ordered_json ToJson(const Entry& e) {
  nlohmann::ordered_json j;
  j["input"] = e.input;
  j["size"] = e.size;
  j["sha256"] = e.sha256;
  j["result"] = e.result;
  if (e.result == "failed") {
    j["exit_code"] = e.exit_code;
    j["error"] = e.error;
  }
  j["warnings"] = e.warnings;
  j["duration"] = std::round(e.duration * 1000) / 1000;
  j["output"] = e.output;
  return j;
}

}  // namespace

bool ParseShard(const std::string& text, int& shard, int& shards, std::string* error) {
  const std::size_t slash = text.find('/');
  int i = 0, n = 0;
  char tail = 0;
  if (slash == std::string::npos || std::sscanf(text.c_str(), "%d/%d%c", &i, &n, &tail) != 2 ||
      n < 1 || i < 1 || i > n) {
    if (error) *error = "--shard " + text + ": expected I/N with 1 <= I <= N";
    return false;
  }
  shard = i;
  shards = n;
  return true;
}

bool ListBatchInputs(const std::string& input, std::string& base, std::vector<std::string>& inputs,
                     std::string* error) {
  std::error_code ec;
  inputs.clear();
  if (fs::is_directory(input, ec)) {
    base = input;
    for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_regular_file() && it->path().extension() == ".tlp") {
        inputs.push_back(fs::relative(it->path(), input).string());
      }
    }
    if (ec) {
      *error = input + ": cannot read the directory: " + ec.message();
      return false;
    }
  } else {
    std::ifstream in(input);
    if (!in) {
      *error = input + ": cannot read the manifest";
      return false;
    }
    base = fs::path(input).parent_path().string();
    if (base.empty()) base = ".";
    for (std::string line; std::getline(in, line);) {
      const std::size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.pop_back();
      }
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      inputs.push_back(line.substr(start));
    }
  }
  std::sort(inputs.begin(), inputs.end());  // byte order: the same on every machine
  inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
  return true;
}

int RunBatch(const BatchOptions& options) {
  static const char* const kFormats[] = {"mp4", "webm", "png", "wav", "json"};
  if (std::find(std::begin(kFormats), std::end(kFormats), options.format) == std::end(kFormats)) {
    Say("--format %s: expected mp4, webm, png, wav or json", options.format.c_str());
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
    if (static_cast<int>(i % static_cast<std::size_t>(options.shards)) == options.shard - 1) {
      inputs.push_back(all[i]);
    }
  }
  std::error_code ec;
  fs::create_directories(options.out, ec);
  if (!fs::is_directory(options.out)) {
    Say("%s: cannot create directory", options.out.c_str());
    return kExitIo;
  }
  const std::string report_path =
      (fs::path(options.out) / (options.shards == 1
                                    ? std::string("report.json")
                                    : "report-" + std::to_string(options.shard) + "-of-" +
                                          std::to_string(options.shards) + ".json"))
          .string();
  const std::string logs =
      (fs::path(options.out) / (".batch-logs-" + std::to_string(::getpid()))).string();
  fs::create_directories(logs, ec);

  // What an earlier run of the same report finished: kept when the input has not changed.
  std::map<std::string, nlohmann::json> done;
  // A report that is not a regular file, or not one this command wrote, counts as none.
  if (fs::is_regular_file(report_path, ec)) {
    std::ifstream in(report_path);
    if (in) {
      const nlohmann::json earlier = nlohmann::json::parse(in, nullptr, false);
      if (earlier.is_object() && earlier.contains("inputs") && earlier["inputs"].is_array()) {
        for (const auto& e : earlier["inputs"]) {
          if (e.is_object() && e.value("result", "") == "ok" && e.contains("input") &&
              e["input"].is_string() && e.contains("sha256") && e["sha256"].is_string() &&
              e.contains("output") && e["output"].is_string()) {
            done[e["input"].get<std::string>()] = e;
          }
        }
      }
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
    report["format"] = options.format;
    report["shard"] = std::to_string(options.shard) + "/" + std::to_string(options.shards);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (finished[i]) list.push_back(ToJson(entries[i]));
    }
    report["inputs"] = list;
    return WriteFileAtomically(report_path, report.dump(2) + "\n", &report_error);
  };

  const std::string self = SelfPath();
  const int jobs = std::max(1, options.jobs);
  std::vector<Child> running;
  std::size_t next = 0, failures = 0, converted = 0, skipped = 0;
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
    e.result = e.exit_code == 0 ? "ok" : "failed";
    if (e.exit_code == 0) {
      ++converted;
      e.error.clear();
    } else {
      ++failures;
      Say("%s: failed (exit %d)%s%s", e.input.c_str(), e.exit_code, e.error.empty() ? "" : ": ",
          e.error.c_str());
    }
    finished[child.index] = true;
    write_report(false);
  };

  while (next < inputs.size() || !running.empty()) {
    while (next < inputs.size() && static_cast<int>(running.size()) < jobs) {
      const std::size_t i = next++;
      Entry& e = entries[i];
      e.input = inputs[i];
      e.output = OutputName(inputs[i], options.format);
      const std::string in_path = (fs::path(base) / inputs[i]).string();
      const std::string out_path = (fs::path(options.out) / e.output).string();
      if (!HashFile(in_path, e.sha256, e.size)) {
        e.result = "failed";
        e.exit_code = kExitIo;
        e.error = in_path + ": cannot be read";
        ++failures;
        finished[i] = true;
        Say("%s", e.error.c_str());
        write_report(false);
        continue;
      }
      const auto earlier = done.find(e.input);
      if (earlier != done.end() && earlier->second.value("sha256", "") == e.sha256 &&
          earlier->second.value("output", "") == e.output && fs::exists(out_path, ec)) {
        e.result = "ok";
        const nlohmann::json& duration = earlier->second.value("duration", nlohmann::json());
        e.duration = duration.is_number() ? duration.get<double>() : 0.0;
        for (const auto& w : earlier->second.value("warnings", nlohmann::json::array())) {
          if (w.is_string()) e.warnings.push_back(w.get<std::string>());
        }
        finished[i] = true;
        ++skipped;
        continue;
      }
      fs::create_directories(fs::path(out_path).parent_path(), ec);
      std::vector<std::string> args{self};
      std::string stdout_path;
      if (options.format == "json") {
        args.insert(args.end(), {"info", in_path, "--json"});
        stdout_path = out_path;
      } else {
        args.insert(args.end(), {"render", in_path, "-o", out_path, "--quiet", "--force"});
        if (!options.script_options.empty()) {
          args.push_back("--");
          args.insert(args.end(), options.script_options.begin(), options.script_options.end());
        }
      }
      Child child;
      child.index = i;
      child.log = (fs::path(logs) / (std::to_string(i) + ".log")).string();
      child.started = std::chrono::steady_clock::now();
      if (!Spawn(args, stdout_path, child.log, child.pid)) {
        e.result = "failed";
        e.exit_code = kExitIo;
        e.error = "the converter could not be started";
        ++failures;
        finished[i] = true;
        write_report(false);
        continue;
      }
      running.push_back(child);
    }
    if (running.empty()) continue;
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) break;
    for (std::size_t c = 0; c < running.size(); ++c) {
      if (running[c].pid != pid) continue;
      finish(running[c], status);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(c));
      break;
    }
  }
  fs::remove_all(logs, ec);
  if (!write_report(true)) {
    Say("%s: cannot write the report: %s", report_path.c_str(), report_error.c_str());
    return kExitIo;
  }
  Say("%zu input%s: %zu converted, %zu unchanged since the last run, %zu failed; report %s",
      inputs.size(), inputs.size() == 1 ? "" : "s", converted, skipped, failures,
      report_path.c_str());
  return failures == 0 ? kExitOk : kExitBadPresentation;
}

}  // namespace tolp::tool
