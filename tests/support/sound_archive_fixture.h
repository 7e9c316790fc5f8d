// A fixture for loading sound archive chunks: a sound table (with a fresh decoder state) and the
// loader's diagnostic.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kernel/diagnostics.h"
#include "engine/sound/adpcm.h"
#include "engine/sound/sound_archive.h"
#include "tests/support/presentation_builder.h"

namespace tolp::testing {

class SoundArchiveFixture : public ::testing::Test {
 protected:
  // Loads from a heap copy of exactly the chunk's size, so that a read past it is caught by
  // the address sanitizer. The copies stay as long as the fixture, as a loaded file stays as
  // long as its sounds (raw sounds are read in place).
  int Load(const Bytes& chunk, std::uint64_t chunk_offset = 0) {
    auto copy = std::make_unique<std::uint8_t[]>(chunk.size());
    std::copy(chunk.begin(), chunk.end(), copy.get());
    chunks_.push_back(std::move(copy));
    return sound::LoadSoundArchive(*table, chunks_.back().get(), chunk.size(), &diagnostic,
                                   chunk_offset);
  }

  // The samples of sound n (none when it has no data).
  Bytes Samples(int n) const {
    const sound::SoundEntry& e = table->sounds[static_cast<std::size_t>(n)];
    const std::uint8_t* samples = sound::SoundSamples(e);
    if (!samples) return {};
    return Bytes(samples, samples + e.length);
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;

  std::unique_ptr<sound::SoundTable> table = std::make_unique<sound::SoundTable>();
  kernel::LoadDiagnostic diagnostic;
};

}  // namespace tolp::testing
