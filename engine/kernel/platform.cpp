// The platform record in force and its scoped installation.
#include "engine/kernel/platform.h"

#include <atomic>

#include "engine/kernel/clock.h"
#include "engine/kernel/error_log.h"

namespace tolp::kernel {
namespace {

// Decides which clock, audio device, beeper, log and options the process uses. CurrentPlatform
// returns the installed record, or the built-in defaults while the pointer is null; a
// ScopedPlatform installs its own record and puts the former pointer back when destroyed.
const Platform& Defaults() {
  static RealClock clock;
  static FileErrorLog log;
  static OptionTable options;
  static const Platform defaults{&clock, nullptr, nullptr, &log, &options};
  return defaults;
}

std::atomic<const Platform*> g_current{nullptr};

}  // namespace

const Platform& CurrentPlatform() {
  const Platform* current = g_current.load(std::memory_order_acquire);
  return current ? *current : Defaults();
}

// Null overrides inherit from the record in force, so scopes nest; they must end in reverse order,
// because the pointer refers into the scope object itself.
ScopedPlatform::ScopedPlatform(const Platform& overrides) : previous_(g_current.load()) {
  const Platform& base = previous_ ? *previous_ : Defaults();
  record_.clock = overrides.clock ? overrides.clock : base.clock;
  record_.audio = overrides.audio ? overrides.audio : base.audio;
  record_.beeper = overrides.beeper ? overrides.beeper : base.beeper;
  record_.error_log = overrides.error_log ? overrides.error_log : base.error_log;
  record_.options = overrides.options ? overrides.options : base.options;
  // Published last, so a thread that loads the pointer sees a filled record.
  g_current.store(&record_, std::memory_order_release);
}

ScopedPlatform::~ScopedPlatform() { g_current.store(previous_, std::memory_order_release); }

}  // namespace tolp::kernel
