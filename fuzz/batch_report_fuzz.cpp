// Fuzz target: `tolp batch`'s reader of an earlier run's report. Whatever the text, it ends
// with the entries that read right; each one's name is text a JSON string holds, so that the
// name of an input found again compares equal to it (JsonText leaves it as it is).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/tolp/batch.h"
#include "tools/tolp/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& [input, entry] : tolp::tool::ParseBatchReport(data, size)) {
    if (tolp::tool::JsonText(input) != input) __builtin_trap();
    if (tolp::tool::JsonText(entry.output) != entry.output) __builtin_trap();
  }
  return 0;
}
