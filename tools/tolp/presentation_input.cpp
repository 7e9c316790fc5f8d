// Reading and preparing the presentation of a sub-command; the chunk list and sound kinds.
#include "tools/tolp/presentation_input.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/kernel/byte_order.h"
#include "engine/kernel/file_read.h"
#include "engine/runtime/loader.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {

namespace {

bool ReadInto(const std::string& path, kernel::FileBytes& data, std::size_t& size,
              kernel::FileReadError* error) {
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!kernel::ReadWholeRegularFile(path, kernel::kMaxPresentationBytes, buffer, size, error)) {
    return false;
  }
  data = std::move(buffer);
  return true;
}

// A file that is mapped and then cut short by another program raises SIGBUS where its lost
// pages are read: the command ends at once with this line (written without allocating) and
// exit 3, as for a file that cannot be read, instead of crashing.
char g_cut_line[1024];
std::size_t g_cut_length = 0;

extern "C" void OnMappedFileCut(int) {
  [[maybe_unused]] const ssize_t written = ::write(2, g_cut_line, g_cut_length);
  ::_exit(kExitIo);
}

void GuardMappedFile(const std::string& path) {
  const std::string line =
      MessageLine(path + ": cannot read: the file was cut short while it was read");
  g_cut_length = std::min(line.size(), sizeof g_cut_line);
  std::memcpy(g_cut_line, line.data(), g_cut_length);
  struct sigaction action {};
  action.sa_handler = OnMappedFileCut;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

// Files from this size on are mapped when only described: below it a read costs no more.
constexpr std::uint64_t kMapFromBytes = std::uint64_t{1} << 20;

}  // namespace

int LoadForTool(const std::string& path, std::unique_ptr<WorkArea>& wa, bool keep_samples) {
  // The file is read once, straight into the buffer the work area keeps; a command that only
  // describes it maps a large one instead, so that only the pages the load looks at (the
  // header, the script, the records' headers, the images' codes) are read, and none is copied.
  kernel::FileBytes data;
  std::size_t size = 0;
  kernel::FileReadError error;
  if (!keep_samples) GuardMappedFile(path);
  const bool read = keep_samples ? ReadInto(path, data, size, &error)
                                 : kernel::MapWholeRegularFile(path, kernel::kMaxPresentationBytes,
                                                               kMapFromBytes, data, size, &error);
  if (!read) {
    if (error.failure == kernel::FileReadFailure::kTooLarge) {
      // Refused from its size alone, before anything is read.
      Say("%s: not a presentation: %s", path.c_str(), error.message.c_str());
      return kExitBadPresentation;
    }
    Say("%s: cannot read: %s", path.c_str(), error.message.c_str());
    return kExitIo;
  }
  wa = CreateWorkArea();
  wa->file.file_name = path;
  wa->file.describe_only = !keep_samples;
  if (!PreparePresentationFromMemory(*wa, std::move(data), size)) {
    const kernel::LoadDiagnostic& d = wa->file.diagnostic;
    Say("%s: %s", path.c_str(), kernel::DescribeLoadFailure(d).c_str());
    const bool resources = d.out_of_memory;
    wa.reset();
    return resources ? kExitIo : kExitBadPresentation;
  }
  return kExitOk;
}

std::vector<ChunkInfo> ListChunks(const WorkArea& wa) {
  std::vector<ChunkInfo> chunks;
  const std::uint8_t* data = wa.file.script_text.get();
  const std::uint64_t end = wa.file.script_length;
  std::uint64_t p = wa.file.chunk_start;
  while (data && p < end) {
    // A chunk needs its 4-byte length field and at least the type byte.
    if (end - p < 5) break;  // the loader refuses such a tail; nothing to list
    ChunkInfo chunk;
    chunk.offset = p;
    chunk.length = kernel::ReadU32(data + p);
    chunk.type = data[p + 4];
    // With the file ending at 100, a chunk at 80 that declares 50 bytes has only 16 available.
    chunk.available = std::min<std::uint64_t>(chunk.length, end - p - 4);
    chunks.push_back(chunk);
    // The step uses the declared length, not the available one, so a cut chunk carries the
    // position past the end and is the last one listed. The cast keeps the sum from wrapping at 32
    // bits.
    p += 4 + static_cast<std::uint64_t>(chunk.length);
  }
  return chunks;
}

std::vector<std::string> LoadWarnings(const WorkArea& wa) {
  std::vector<std::string> texts;
  // A file cut inside its text: the header's text length puts the chunks past its end.
  if (wa.file.chunk_start > wa.file.script_length) {
    texts.push_back("the header puts the chunks at offset " + std::to_string(wa.file.chunk_start) +
                    ", past the end of the file (" + std::to_string(wa.file.script_length) +
                    " bytes): the file is cut short, within its script text, and has no "
                    "pictures or sounds");
  }
  for (LoadProblem& p : LoadProblems(wa)) texts.push_back(std::move(p.text));
  return texts;
}

std::vector<LoadProblem> LoadProblems(const WorkArea& wa) {
  std::vector<LoadProblem> warnings;
  for (const ChunkInfo& c : ListChunks(wa)) {
    if (c.available >= c.length) continue;
    warnings.push_back({c.offset, "the chunk at offset " + std::to_string(c.offset) + " declares " +
                                      std::to_string(c.length) + " bytes but the file holds only " +
                                      std::to_string(c.available) + " of them (it is cut there)"});
  }
  // Sound records that their chunk's end cuts short.
  int sound = 0;
  for (const SoundArchivePlace& archive : ListSoundArchives(wa)) {
    for (const SoundRecordPlace& r : archive.records) {
      const std::string which =
          "sound " + std::to_string(sound++) + " (the record at offset " + std::to_string(r.offset);
      if (!r.header_whole) {
        warnings.push_back(
            {r.offset, which + "): its header is cut by the end of its chunk (it has no samples)"});
      } else if (r.offset + 23 + r.declared > archive.end) {
        warnings.push_back({r.offset, which + ") declares " + std::to_string(r.declared) +
                                          " bytes of data but its chunk holds only " +
                                          std::to_string(archive.end - r.offset - 23) +
                                          " (it is cut there)"});
      }
    }
  }
  // Image records whose declared data runs past their chunk's end (the decoder reads their
  // codes up to the end code, within the chunk).
  const graphics::ImageTable& images = wa.graphics.images;
  for (std::uint32_t n = 0; n < images.image_count; ++n) {
    const graphics::ImageEntry& e = images.images[n];
    if (e.declared_bytes <= e.available_bytes) continue;
    warnings.push_back({e.record_offset, "image " + std::to_string(n) + " (the record at offset " +
                                             std::to_string(e.record_offset) + ") declares " +
                                             std::to_string(e.declared_bytes) +
                                             " bytes of data but its chunk holds only " +
                                             std::to_string(e.available_bytes) +
                                             " (it is cut there)"});
  }
  return warnings;
}

std::vector<SoundArchivePlace> ListSoundArchives(const WorkArea& wa) {
  std::vector<SoundArchivePlace> archives;
  const std::uint8_t* data = wa.file.script_text.get();
  for (const ChunkInfo& chunk : ListChunks(wa)) {
    if (chunk.type != 'P') continue;
    SoundArchivePlace archive;
    archive.start = chunk.offset + 4;
    archive.end = archive.start + chunk.available;
    // The length test comes first, so that the comparison reads no byte beyond the chunk.
    if (archive.end < archive.start + 3 || std::memcmp(data + archive.start, "PKN", 3) != 0) {
      continue;
    }
    // Records start 40 bytes after the "PKN" mark. In a shorter chunk the loop does not run and
    // the archive is listed without records.
    std::uint64_t pos = archive.start + 40;
    while (pos + 1 < archive.end && (data[pos] & 0x80) == 0) {
      SoundRecordPlace r;
      r.offset = pos;
      r.type = data[pos];
      r.header_whole = pos + 23 <= archive.end;
      // The data length is the last four bytes of the 23-byte header, so it is read only when the
      // header is whole; otherwise it stays 0.
      if (r.header_whole) r.declared = kernel::ReadU32(data + pos + 19);
      archive.records.push_back(r);
      // Without a length the next record cannot be found.
      if (!r.header_whole) break;
      // A record at 140 with 500 bytes of data puts the next one at 663. If the data is cut, this
      // passes the archive's end and the walk stops.
      pos += 23 + static_cast<std::uint64_t>(r.declared);
    }
    archives.push_back(std::move(archive));
  }
  return archives;
}

// Gives one entry for each listed record, including one whose header is cut, so that an index here
// matches the sound number in LoadWarnings.
std::vector<bool> SoundKinds(const WorkArea& wa) {
  std::vector<bool> kinds;
  for (const SoundArchivePlace& archive : ListSoundArchives(wa)) {
    // Bit 0 decides, with bit 7 clear: type 0x01 gives true and 0x00 gives false.
    for (const SoundRecordPlace& r : archive.records) kinds.push_back((r.type & 0x81) == 0x01);
  }
  return kinds;
}

}  // namespace tolp::tool
