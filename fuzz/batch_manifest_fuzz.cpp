// Fuzz target: `tolp batch`'s manifest reader and the names it derives. Every path a manifest
// lists is one non-empty line; every one that batch takes gives, in every format, an output
// name that is relative, non-empty and stays inside the output folder; a shard it accepts lies
// within its count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/tolp/batch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& input : tolp::tool::ParseManifest(text)) {
    if (input.empty() || input.find('\n') != std::string::npos) __builtin_trap();
    if (!tolp::tool::BatchInputProblem(input).empty()) continue;
    for (const char* format : {"mp4", "png", "json"}) {
      const std::string output = tolp::tool::BatchOutputName(input, format);
      const fs::path path(output);
      if (output.empty() || path.is_absolute()) __builtin_trap();
      for (const fs::path& part : path) {
        if (part == "..") __builtin_trap();
      }
      const std::string inside = (fs::path("/out") / path).lexically_normal().string();
      if (inside.rfind("/out/", 0) != 0 || inside.size() <= 5) __builtin_trap();
      static_cast<void>(tolp::tool::IsBatchReportName(output));
    }
  }
  // The first line as a --shard value.
  const std::string first(text.substr(0, std::min<std::size_t>(text.find('\n'), 64)));
  int shard = 0, shards = 0;
  std::string why;
  if (tolp::tool::ParseShard(first, shard, shards, &why) && !(1 <= shard && shard <= shards)) {
    __builtin_trap();
  }
  return 0;
}
