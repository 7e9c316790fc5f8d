// Giving up the rest of the time slice during long work (a load), without touching the clock.
#pragma once

#ifndef TOLP_NO_THREADS
#include <thread>
#endif

namespace tolp::kernel {

/// Lets other threads of the process run; nothing in a build without threads.
inline void YieldProcessor() {
#ifndef TOLP_NO_THREADS
  std::this_thread::yield();
#endif
}

}  // namespace tolp::kernel
