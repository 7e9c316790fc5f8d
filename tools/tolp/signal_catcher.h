// SIGINT and SIGTERM caught for as long as a command has temporary files or children to clean
// up: the command looks at caught() between its steps, cleans up, and the signal is then raised
// again with its default action, so that the exit status still tells it.
#pragma once

#include <memory>

namespace tolp::tool {

class SignalCatcher {
 public:
  struct Settings {
    /// True: interrupted system calls start again (a write under way finishes). False: a
    /// blocking call (a wait for a child) returns on the signal.
    bool restart_calls = true;
    /// True: on going, the signal that came is raised again (after what was declared after
    /// this object, such as the outputs and their temporary files, is gone). False: the caller
    /// calls RaiseCaught() itself once it has cleaned up.
    bool raise_when_done = true;
    /// Called in the signal handler after the signal is noted (async-signal-safe work only,
    /// such as an atomic store).
    void (*on_signal)(int sig) = nullptr;
  };

  SignalCatcher();
  explicit SignalCatcher(const Settings& settings);
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  /// Whether SIGINT or SIGTERM came since the catcher was made.
  static bool caught();
  /// Ends the process by the signal that came, if one did.
  static void RaiseCaught();

 private:
  struct Saved;
  Settings settings_;
  std::unique_ptr<Saved> saved_;
};

}  // namespace tolp::tool
