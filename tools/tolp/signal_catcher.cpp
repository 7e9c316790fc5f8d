// The commands' one catcher of SIGINT and SIGTERM.
#include "tools/tolp/signal_catcher.h"

#include <signal.h>

#include <atomic>
#include <csignal>

namespace tolp::tool {
namespace {

// Notes the latest SIGINT or SIGTERM in one process-wide atomic, written by the handler and read
// by the static methods. The constructor installs the handler and keeps the former actions and
// hook. The destructor puts them back, so nested catchers must go in reverse order of their
// making.
std::atomic<int> g_signal{0};
std::atomic<void (*)(int)> g_on_signal{nullptr};

extern "C" void OnToolSignal(int sig) {
  g_signal.store(sig);
  if (void (*hook)(int) = g_on_signal.load()) hook(sig);
}

}  // namespace

struct SignalCatcher::Saved {
  struct sigaction old_int {};
  struct sigaction old_term {};
  void (*old_hook)(int) = nullptr;
};

SignalCatcher::SignalCatcher() : SignalCatcher(Settings{}) {}

SignalCatcher::SignalCatcher(const Settings& settings)
    : settings_(settings), saved_(std::make_unique<Saved>()) {
  g_signal.store(0);
  saved_->old_hook = g_on_signal.exchange(settings.on_signal);
  struct sigaction action {};
  action.sa_handler = OnToolSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = settings.restart_calls ? SA_RESTART : 0;
  sigaction(SIGINT, &action, &saved_->old_int);
  sigaction(SIGTERM, &action, &saved_->old_term);
}

SignalCatcher::~SignalCatcher() {
  sigaction(SIGINT, &saved_->old_int, nullptr);
  sigaction(SIGTERM, &saved_->old_term, nullptr);
  g_on_signal.store(saved_->old_hook);
  if (settings_.raise_when_done) RaiseCaught();
}

bool SignalCatcher::caught() { return g_signal.load() != 0; }

void SignalCatcher::RaiseCaught() {
  // The exchange clears the note, so a second call does nothing. The default action must be set
  // first, or raise would run OnToolSignal again while a catcher lives.
  if (const int sig = g_signal.exchange(0)) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

}  // namespace tolp::tool
