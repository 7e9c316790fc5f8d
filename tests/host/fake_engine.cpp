// An engine library with one entry point left out, for the host's exit codes.
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TOLP_FAKE_WITHOUT_REGISTERCLASS
FAKE_EXPORT std::intptr_t REGISTERCLASS(std::intptr_t) { return 1; }
#endif
#ifndef TOLP_FAKE_WITHOUT_CREATEWINDOW
FAKE_EXPORT std::intptr_t CREATEWINDOW(std::intptr_t, std::int32_t, std::int32_t, std::int32_t,
                                       std::int32_t) {
  return 0;
}
#endif
#ifndef TOLP_FAKE_WITHOUT_SETPARAM
FAKE_EXPORT std::intptr_t SETPARAM(const std::intptr_t*) { return 1; }
#endif
