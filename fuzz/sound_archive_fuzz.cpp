// Fuzz target: one sound archive chunk, decoded into a sound table.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/sound/sound_archive.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  auto table = std::make_unique<sound::SoundTable>();
  kernel::LoadDiagnostic diagnostic;
  const auto chunk = fuzzing::CopyExact(data, size);
  sound::LoadSoundArchive(*table, chunk.get(), size, &diagnostic, 1000);
  if (table->last_sound >= sound::kMaxSounds || table->last_sound < -1) __builtin_trap();
  for (int n = 0; n <= table->last_sound; ++n) {
    const sound::SoundEntry& e = table->sounds[n];
    // The samples really hold `length`: a decoded buffer, or a raw record's bytes in the chunk.
    const std::uint8_t* samples = sound::SoundSamples(e);
    if (samples && e.length > 0) {
      volatile std::uint8_t sink = samples[e.length - 1];
      (void)sink;
    }
  }
  sound::ReleaseSounds(*table);
  return 0;
}
