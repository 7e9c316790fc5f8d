// The sound archive loader: "PKN" chunks of raw and ADPCM records. ADPCM records are decoded
// at load time; a raw record's samples are its bytes, played where the loaded file holds them.
//
// Chunk layout (offsets from the type byte "P"):
//   0   "PKN"
//   3   37 header bytes, not interpreted
//   40  records up to an end record or the last byte of the chunk
// Record layout:
//   0   type: (type & 0x81) 0x00 raw, 0x01 ADPCM, 0x80/0x81 end (an end record is this byte only)
//   1   16 bytes, not interpreted
//   17  u16, not used
//   19  u32 data length L
//   23  L data bytes: raw samples, or ADPCM bytes of two codes each (low four bits first)
#include "engine/sound/sound_archive.h"

#include <algorithm>
#include <new>
#include <string>
#include <thread>

#include "engine/kernel/byte_order.h"
#include "engine/sound/adpcm.h"

namespace tolp::sound {
namespace {

constexpr std::size_t kRecordsOffset = 40;
constexpr std::size_t kRecordHeaderSize = 23;
constexpr std::size_t kLengthOffset = 19;
constexpr std::size_t kAdpcmYieldBytes = 256;

// Lets the other threads run during long loads.
void YieldProcessor() { std::this_thread::yield(); }

}  // namespace

int LoadSoundArchive(SoundTable& table, const std::uint8_t* chunk, std::size_t length,
                     kernel::LoadDiagnostic* diagnostic, std::uint64_t chunk_offset) {
  if (!chunk || length < 3 || chunk[0] != 'P' || chunk[1] != 'K' || chunk[2] != 'N') {
    kernel::ReportLoadFailure(diagnostic, chunk_offset, "not a sound archive: expected \"PKN\"");
    return 0;
  }
  const std::size_t end = length;
  std::size_t pos = kRecordsOffset;
  for (;;) {
    // A load that only describes the file decodes nothing, so it has no long work to give way
    // in (and a command-line run no other thread to give way to).
    if (table.keep_samples) YieldProcessor();
    // A type byte in the chunk's last byte (or none at all) ends the archive.
    if (pos >= end - 1) return 1;
    const std::size_t record = pos;
    const std::uint8_t type = chunk[pos++];
    if (type & 0x80) return 1;

    if (table.last_sound >= kMaxSounds - 1) {
      kernel::ReportLoadFailure(diagnostic, chunk_offset + record,
                                "too many sounds: the table holds " + std::to_string(kMaxSounds));
      return 0;
    }
    const std::int32_t n = ++table.last_sound;
    SoundEntry& entry = table.sounds[static_cast<std::size_t>(n)];

    const bool adpcm = (type & 0x01) != 0;
    if (end - record < kRecordHeaderSize) {
      // The record's header is cut off by the end of the chunk: a sound without samples. An
      // ADPCM record still primes the decoder, which the next archive carries on from.
      if (adpcm) PrimeAdpcm(table.adpcm);
      entry.length = 0;
      entry.data.reset();
      entry.in_file = nullptr;
      return 1;
    }
    const std::uint32_t declared = kernel::ReadU32(chunk + record + kLengthOffset);
    const std::size_t data_pos = record + kRecordHeaderSize;
    // Data that runs past the end of the chunk is cut there.
    // (A sound's length is 32 bits: an ADPCM record yields at most 2^32 - 2 samples.)
    const std::size_t limit = adpcm ? std::size_t{0x7FFFFFFF} : std::size_t{0xFFFFFFFF};
    const std::size_t available =
        std::min<std::size_t>({std::size_t{declared}, end - data_pos, limit});
    const std::size_t samples = adpcm ? 2 * available : available;
    if (!table.keep_samples) {
      entry.length = static_cast<std::uint32_t>(samples);
      entry.data.reset();
      entry.in_file = nullptr;
      if (declared >= end - data_pos) return 1;
      pos = data_pos + declared;
      continue;
    }

    const std::uint8_t* in = chunk + data_pos;
    if (!adpcm) {
      // The bytes are the samples: read in place, no copy (the chunk is the loaded file's).
      entry.length = static_cast<std::uint32_t>(samples);
      entry.data.reset();
      entry.in_file = in;
      if (declared >= end - data_pos) return 1;
      pos = data_pos + declared;
      continue;
    }
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[samples]);
    if (!data) {
      --table.last_sound;
      kernel::ReportOutOfMemory(
          diagnostic, chunk_offset + record,
          "out of memory for a sound of " + std::to_string(samples) + " samples");
      return 0;
    }
    PrimeAdpcm(table.adpcm);
    for (std::size_t done = 0; done < available;) {
      const std::size_t part = std::min(kAdpcmYieldBytes, available - done);
      DecodeAdpcmBytes(table.adpcm, in + done, part, data.get() + 2 * done);
      done += part;
      if (part == kAdpcmYieldBytes) YieldProcessor();
    }
    entry.length = static_cast<std::uint32_t>(samples);
    entry.data = std::move(data);
    entry.in_file = nullptr;

    if (declared >= end - data_pos) return 1;  // the data reached the end of the chunk
    pos = data_pos + declared;
  }
}

}  // namespace tolp::sound
