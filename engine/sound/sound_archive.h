// The sound archive ("PKN" chunks): raw and ADPCM records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernel/diagnostics.h"
#include "engine/sound/sound_table.h"

namespace tolp::sound {

/// Reads one sound archive chunk (`chunk` points at its type byte "P", `length` bytes) into the
/// sound table, numbering on from last_sound. Returns 1 when the archive was read to its end,
/// 0 on failure, described through `diagnostic` with offsets counted from `chunk_offset`.
int LoadSoundArchive(SoundTable& table, const std::uint8_t* chunk, std::size_t length,
                     kernel::LoadDiagnostic* diagnostic = nullptr, std::uint64_t chunk_offset = 0);

}  // namespace tolp::sound
