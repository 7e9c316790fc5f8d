// Fuzz target: the interpreter. The input is the script text of a fixed small presentation
// (both archives behind it); the run is bounded in statements and in virtual time, with the
// mixed sound captured.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  if (size > fuzzing::MaxScriptBytes()) return -1;  // not a presentation the format can carry
  fuzzing::InstallFuzzOptions();
  const fuzzing::Bytes file =
      fuzzing::SmallPresentation(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzing::LoadAndRunBounded(file.data(), file.size(), 1000, 300'000);
  return 0;
}
