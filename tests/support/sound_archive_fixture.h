// A fixture for loading sound archive chunks: a sound table (with a fresh decoder state) and the
// loader's diagnostic.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/kernel/diagnostics.h"
#include "engine/sound/adpcm.h"
#include "engine/sound/sound_archive.h"
#include "tests/support/presentation_builder.h"

namespace tolp::testing {

class SoundArchiveFixture : public ::testing::Test {
 protected:
  // Loads from a heap copy of exactly the chunk's size, so that a read past it is caught by
  // the address sanitizer.
  int Load(const Bytes& chunk, std::uint64_t chunk_offset = 0) {
    auto copy = std::make_unique<std::uint8_t[]>(chunk.size());
    std::copy(chunk.begin(), chunk.end(), copy.get());
    return sound::LoadSoundArchive(*table, copy.get(), chunk.size(), &diagnostic, chunk_offset);
  }

  // The samples of sound n (none when it has no data).
  Bytes Samples(int n) const {
    const sound::SoundEntry& e = table->sounds[static_cast<std::size_t>(n)];
    if (!e.data) return {};
    return Bytes(e.data.get(), e.data.get() + e.length);
  }

  std::unique_ptr<sound::SoundTable> table = std::make_unique<sound::SoundTable>();
  kernel::LoadDiagnostic diagnostic;
};

}  // namespace tolp::testing
