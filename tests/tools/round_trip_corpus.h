// The presentations the tool's tests build, gathered for the extract-and-pack round trip.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolp::testing {

struct CorpusFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

/// Every presentation registered so far.
inline std::vector<CorpusFile>& RoundTripCorpus() {
  static std::vector<CorpusFile> files;
  return files;
}

/// Registers a presentation a test builds; returns true, for a namespace-scope initialiser.
inline bool RegisterForRoundTrip(std::string name, std::vector<std::uint8_t> bytes) {
  RoundTripCorpus().push_back({std::move(name), std::move(bytes)});
  return true;
}

}  // namespace tolp::testing
