// The platform a presentation runs on: clock, audio device, beeper, error log and option table,
// installed together as one record and restored together.
#pragma once

#include "engine/kernel/option_table.h"

namespace tolp::kernel {

class AudioDevice;
class Beeper;
class Clock;
class ErrorLog;

/// The services the core reaches the outside world through. A null field means the default:
/// the machine's clock, no audio device (the null output stands in), no beeper, the error log
/// file "tolp.err" in the current directory, the process's default option table (all 0 until a
/// host hands its table over).
struct Platform {
  Clock* clock = nullptr;
  AudioDevice* audio = nullptr;
  Beeper* beeper = nullptr;
  ErrorLog* error_log = nullptr;
  OptionTable* options = nullptr;
};

/// The record in force: the innermost ScopedPlatform's, with every field it left null taken from
/// the one it replaced, down to the defaults. Never null fields: each one is resolved.
const Platform& CurrentPlatform();

/// Installs a platform record for its lifetime; the fields given replace those in force, the
/// null ones keep them. The destructor puts back the record it replaced. Scopes nest and must
/// end in reverse order; whoever installs one keeps every object it names alive meanwhile.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(const Platform& overrides);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

  const Platform& record() const { return record_; }

 private:
  Platform record_;
  const Platform* previous_;
};

}  // namespace tolp::kernel
