// Fuzz target: the whole load of a presentation file (prefix, header, chunk walk, both
// archives, label table), then a short run of whatever loaded, so that the statements meet
// the images and sounds of a damaged file.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  fuzzing::InstallFuzzOptions();
  fuzzing::LoadAndRunBounded(data, size, 300, 200'000);
  return 0;
}
