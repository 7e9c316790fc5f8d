// End-to-end helpers: a private Xvfb display, child processes, xdotool and screenshots.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolp::testing {

inline bool ProgramInstalled(const char* program) {
  return std::filesystem::exists(std::filesystem::path("/usr/bin") / program);
}

/// A child process started with execve, ended (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env,
               int keep_fd = -1) {
    pid_ = fork();
    if (pid_ == 0) {
      for (int fd = 3; fd < 256; ++fd) {
        if (fd != keep_fd) close(fd);
      }
      std::vector<char*> a, e;
      for (std::string& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      std::vector<std::string> env_copy = env;
      for (std::string& s : env_copy) e.push_back(s.data());
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
  }
  ~ChildProcess() {
    if (pid_ <= 0 || exited_) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && !Exited(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Exited() {
    if (exited_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exited_;
  }
  pid_t pid() const { return pid_; }
  int code() const { return code_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

/// Runs a command line through the shell and returns its standard output.
inline std::string CaptureOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

/// An Xvfb display of its own (the number it chose), ended with the object.
class XvfbDisplay {
 public:
  XvfbDisplay(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                 "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-br", "-nolisten", "tcp"},
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  /// Runs an X command line on this display; its output.
  std::string Run(const std::string& command) const {
    return CaptureOutput("DISPLAY=" + name_ + " " + command);
  }
  /// The first window whose name matches, or empty after `tries` tenths of a second.
  std::string FindWindow(const std::string& name, int tries = 100) const {
    for (int i = 0; i < tries; ++i) {
      std::string id = Run("xdotool search --name '" + name + "' 2>/dev/null | head -1");
      id.erase(id.find_last_not_of("\n") + 1);
      if (!id.empty()) return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }
  /// A screenshot of the whole screen, also written to `path`.
  QImage Shot(const std::string& path) const {
    if (std::system(("DISPLAY=" + name_ + " import -window root " + path).c_str()) != 0) {
      return {};
    }
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

}  // namespace tolp::testing
