// Reading and preparing the presentation a sub-command works on, with the tool's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/work_area.h"

namespace tolp::tool {

/// Reads `path` once, straight into a new work area, and prepares it there (no sound, no
/// thread). On failure prints "tolp COMMAND: FILE: REASON" on standard error and returns the
/// exit code:
/// kExitIo when the file cannot be read (missing, not a regular file, no memory for it or for
/// what it holds), kExitBadPresentation when it is larger than any presentation (refused from
/// its size before anything is read) or not a valid presentation ("... FILE: REASON at offset
/// N", from the load's diagnostic). Returns kExitOk with `wa` set otherwise.
/// With `keep_samples` false the load only describes the file (WorkArea's `describe_only`): the
/// sounds' lengths without their samples, and no pages: for a command that only reports what
/// the file holds.
int LoadForTool(const std::string& path, std::unique_ptr<WorkArea>& wa, bool keep_samples = true);

/// One chunk of the file as the chunk walk meets it.
struct ChunkInfo {
  std::uint64_t offset = 0;     // of its length field
  std::uint8_t type = 0;        // first byte of its data
  std::uint32_t length = 0;     // bytes after the length field, as declared
  std::uint64_t available = 0;  // of those, the bytes the file holds (the load cuts it there)
};

/// Something a prepared presentation holds that the load accepted but cut short, and where.
struct LoadProblem {
  std::uint64_t offset = 0;  // of the chunk's length field, or of the record
  std::string text;
};

/// What a prepared presentation holds that the load accepted but cut short: each chunk that
/// runs past the end of the file, and each sound or image record that runs past the end of its
/// chunk, with the declared and available length. One line each.
std::vector<LoadProblem> LoadProblems(const WorkArea& wa);

/// The texts of LoadProblems.
std::vector<std::string> LoadWarnings(const WorkArea& wa);

/// The chunks of a prepared presentation, from chunk_start to the end of the file.
std::vector<ChunkInfo> ListChunks(const WorkArea& wa);

/// One sound record of a sound archive, as the archive loader walks them.
struct SoundRecordPlace {
  std::uint64_t offset = 0;    // of its type byte in the file
  std::uint8_t type = 0;       // the type byte
  bool header_whole = false;   // its 23-byte header lies inside the chunk
  std::uint32_t declared = 0;  // the data length its header gives (when whole)
};

/// A sound archive ("PKN" chunk) and its records: the walk ends at a type byte with bit 7 set,
/// at a type byte in the chunk's last byte, and after a record whose header the chunk's end
/// cuts (the last one listed then).
struct SoundArchivePlace {
  std::uint64_t start = 0;  // of "PKN" in the file
  std::uint64_t end = 0;    // the end of the chunk's bytes in the file
  std::vector<SoundRecordPlace> records;
};

std::vector<SoundArchivePlace> ListSoundArchives(const WorkArea& wa);

/// Whether each stored sound came from an ADPCM record (true) or a raw one, in sound-number
/// order, read from the record types of the sound archive chunks.
std::vector<bool> SoundKinds(const WorkArea& wa);

}  // namespace tolp::tool
