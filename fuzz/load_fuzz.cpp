// Fuzz target: the whole load of a presentation file (prefix, header, chunk walk, both
// archives, label table), then a short run of whatever loaded, so that the statements meet
// the images and sounds of a damaged file.
#include <cstddef>
#include <cstdint>

#include "engine/runtime/interpreter.h"
#include "engine/runtime/loader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  fuzzing::InstallFuzzOptions();
  auto wa = CreateWorkArea();
  if (PreparePresentationFromMemory(*wa, fuzzing::CopyExact(data, size), size) == 1) {
    fuzzing::RunBounded(std::move(wa), 300, 1'500'000);
    return 0;
  }
  StopRun(*wa);
  return 0;
}
