// The option table: the script options the host hands over, one entry per byte value.
#pragma once

#include <array>
#include <cstdint>

namespace tolp {

/// One entry per byte value: 0 = absent, -1 = present without a value, otherwise the address of
/// the option's value text; entry 0 is 1 after a lone switch character.
struct OptionTable {
  std::array<std::intptr_t, 256> entries{};
};

}  // namespace tolp
