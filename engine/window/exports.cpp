// The engine library's exported entry points.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) std::intptr_t SETPARAM(const std::intptr_t*) { return 1; }
}
