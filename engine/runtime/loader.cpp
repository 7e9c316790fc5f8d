// Loading a presentation file: the prefix and header, the chunk walk, the run state.
//
// File layout (little-endian):
//    0  "TLP"
//    3  5 bytes, not examined
//    8  u16 text_length, counted from offset 10
//   10  "TOLP"
//   14  header text, then the script text
//   10 + text_length: chunks up to the end of the file, each a u32 length L followed by L bytes
//       whose first is the type: "A" graphics archive, "P" sound archive.
#include "engine/runtime/loader.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale.h>
#include <new>
#include <string>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/pages.h"
#include "engine/kernel/yield.h"
#include "engine/runtime/interpreter.h"
#include "engine/sound/adpcm.h"
#include "engine/sound/sound_archive.h"

namespace tolp {
namespace {

constexpr bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
// The header's white space: space, tab, CR, LF, vertical tab, form feed.
constexpr bool IsHeaderSpace(std::uint8_t c) { return (c >= 9 && c <= 13) || c == 32; }
constexpr bool IsLineEnd(std::uint8_t c) { return c == 13 || c == 10; }

void Fail(WorkArea& wa, std::uint64_t offset, std::string reason) {
  kernel::ReportLoadFailure(&wa.file.diagnostic, offset, std::move(reason));
}

// strtod on bytes without a terminator: the longest run of characters that any form strtod
// accepts could contain (white space, sign, digits, hex digits and letters of "inf"/"nan",
// ".", "(", ")", "_") is copied into a terminated string first, so the result is strtod's own.
// The C locale is used whatever the process's locale, so "1.5" is always one and a half.
double BoundedStrtod(const std::uint8_t* text, std::size_t pos, std::size_t end) {
  std::string copy;
  while (pos < end && IsHeaderSpace(text[pos])) copy.push_back(static_cast<char>(text[pos++]));
  while (pos < end) {
    const std::uint8_t c = text[pos];
    const bool part = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || c == '_';
    if (!part) break;
    copy.push_back(static_cast<char>(c));
    ++pos;
  }
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!c_locale) return std::strtod(copy.c_str(), nullptr);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// strtol (base 10, saturating at the 32-bit limits) on a run of digits at pos; moves pos past
// them.
std::int32_t BoundedDigits(const std::uint8_t* text, std::size_t& pos, std::size_t end) {
  std::int64_t value = 0;
  for (; pos < end && IsDigit(text[pos]); ++pos) {
    if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (text[pos] - '0');
  }
  return value > std::numeric_limits<std::int32_t>::max()
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(value);
}

// The header reader: a position and the file's end, with the line skip of the header.
struct HeaderCursor {
  const std::uint8_t* text;
  std::size_t end;  // one past the last byte
  std::size_t pos;

  bool Beyond() const { return pos >= end; }
  std::uint8_t At() const { return text[pos]; }

  // Advances past the next line end (CR, LF, or a pair of them). False beyond the last byte.
  bool LineSkip() {
    while (pos < end && !IsLineEnd(text[pos])) ++pos;
    if (pos >= end) return false;
    ++pos;
    if (pos >= end) return false;
    if (IsLineEnd(text[pos])) {
      ++pos;
      if (pos >= end) return false;
    }
    return true;
  }

  // Line skips until a line begins with "."; false beyond the last byte.
  bool FindMarkLine() {
    while (At() != '.') {
      if (!LineSkip()) return false;
    }
    return true;
  }
};

// Steps 1 and 2 of a load: the previous run stopped, the run state of a new one.
void ResetForLoad(WorkArea& wa) {
  wa.file.diagnostic.Clear();
  sound::ResetAdpcmState();
  if (wa.run.running.load() != 0 || wa.run.thread) {
    StopRun(wa);  // its own TermSound closes sound after the thread has ended
  } else {
    ReleasePresentation(wa);  // a prepared presentation that never ran
  }
  wa.sound.last_sound = -1;
  wa.file.script_text.reset();
  wa.file.script_length = 0;
  graphics::ResetPages(wa.graphics.pages);
  graphics::ReleasePlanes(wa.graphics.pages);
  wa.graphics.images.image_count = 0;
  wa.graphics.palettes.palette_count = 0;
  wa.graphics.palettes.palette_base = 0;
  wa.graphics.palettes.palette_changed = 0;
  wa.graphics.decoder = graphics::DecoderState{};
}

// Reads the whole named file into one buffer. Returns false (nothing kept) on any failure.
bool ReadWholeFile(WorkArea& wa, std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  std::FILE* f = std::fopen(wa.file.file_name.c_str(), "rb");
  if (!f) {
    Fail(wa, 0, "cannot open the file");
    return false;
  }
  // A directory opens for reading here but has no size to read.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(wa.file.file_name, ec)) {
    std::fclose(f);
    Fail(wa, 0, "not a regular file");
    return false;
  }
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long length = ok ? std::ftell(f) : -1;
  ok = ok && length >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (!ok) {
    std::fclose(f);
    Fail(wa, 0, "cannot find the size of the file");
    return false;
  }
  size = static_cast<std::size_t>(length);
  data.reset(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
  if (!data) {
    std::fclose(f);
    Fail(wa, 0, "out of memory for the file");
    return false;
  }
  const std::size_t read = size == 0 ? 0 : std::fread(data.get(), 1, size, f);
  std::fclose(f);
  if (read != size) {
    data.reset();
    Fail(wa, read, "short read");
    return false;
  }
  return true;
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The chunk walk, in offsets. A chunk whose length runs past the end of the file is handed to
// its loader cut at the end of the file.
bool WalkChunks(WorkArea& wa) {
  const std::uint8_t* text = wa.file.script_text.get();
  const std::size_t end = wa.file.script_length;
  std::size_t p = wa.file.chunk_start;
  while (p < end) {
    kernel::YieldProcessor();
    if (end - p < 4) {
      Fail(wa, p, "chunk length field runs past the end of the file");
      return false;
    }
    const std::uint32_t length = ReadU32(text + p);
    p += 4;
    if (p == end) {
      Fail(wa, p, "chunk type byte missing at the end of the file");
      return false;
    }
    const std::size_t available = end - p;
    const std::size_t cut = length < available ? length : available;
    const std::uint8_t type = text[p];
    int ok;
    if (type == 'A') {
      ok = graphics::LoadGraphicsArchive(wa.graphics, text + p, cut, &wa.file.diagnostic, p);
      if (!ok) Fail(wa, p, "graphics archive rejected");
    } else if (type == 'P') {
      ok = sound::LoadSoundArchive(wa.sound, text + p, cut, &wa.file.diagnostic, p);
      if (!ok) Fail(wa, p, "sound archive rejected");
    } else {
      Fail(wa, p, "unknown chunk type (expected \"A\" or \"P\")");
      ok = 0;
    }
    if (!ok) return false;
    p += cut;
  }
  return true;
}

// Steps 6 to 13 with the file's bytes in hand.
int PrepareFromBytes(WorkArea& wa, std::unique_ptr<std::uint8_t[]> data, std::size_t size) {
  if (!graphics::AllocatePlanes(wa.graphics.pages)) {
    Fail(wa, 0, "out of memory for the pages");
    return 0;
  }
  wa.file.script_text = std::move(data);
  wa.file.script_length = size;
  if (!CheckHeader(wa)) {
    graphics::ReleasePlanes(wa.graphics.pages);
    wa.file.script_text.reset();
    wa.file.script_length = 0;
    return 0;
  }
  graphics::ReleaseImages(wa.graphics.images);
  wa.graphics.images.image_count = 0;
  wa.graphics.palettes.palette_count = 0;
  if (!WalkChunks(wa)) {
    graphics::ReleaseImages(wa.graphics.images);
    sound::ReleaseSounds(wa.sound);
    graphics::ReleasePlanes(wa.graphics.pages);
    wa.file.script_text.reset();
    wa.file.script_length = 0;
    return 0;
  }
  BuildLabelTable(wa);
  Interpreter& in = wa.interp;
  in.script_cursor = wa.file.script_start;
  in.loop_depth = 0;
  in.halted = 0;
  in.call_depth = 0;
  in.variables.fill(0);
  in.pacing_count = 0;
  return 1;
}

}  // namespace

int CheckHeader(WorkArea& wa) {
  const std::uint8_t* text = wa.file.script_text.get();
  const std::size_t end = wa.file.script_length;
  if (!text || end < 14) {
    Fail(wa, end, "file shorter than 14 bytes");
    return 0;
  }
  if (text[0] != 'T' || text[1] != 'L' || text[2] != 'P') {
    Fail(wa, 0, "not a presentation: expected \"TLP\"");
    return 0;
  }
  if (text[10] != 'T' || text[11] != 'O' || text[12] != 'L' || text[13] != 'P') {
    Fail(wa, 10, "not a presentation: expected \"TOLP\"");
    return 0;
  }
  const std::uint32_t text_length = text[8] + 256u * text[9];

  // The first number: at the first digit from offset 14, before any zero byte.
  HeaderCursor h{text, end, 14};
  while (h.pos < end && text[h.pos] != 0 && !IsDigit(text[h.pos])) ++h.pos;
  if (h.pos >= end || text[h.pos] == 0) {
    Fail(wa, h.pos, "header: no number");
    return 0;
  }
  const float header_number = static_cast<float>(BoundedStrtod(text, h.pos, end));

  // The second number, behind the first word and white space; at least two bytes must remain.
  const std::size_t last = end - 1;
  while (h.pos < last && !IsHeaderSpace(text[h.pos])) ++h.pos;
  while (h.pos < last && IsHeaderSpace(text[h.pos])) ++h.pos;
  if (end - h.pos < 2) {
    Fail(wa, h.pos, "header: no time scale");
    return 0;
  }
  const float time_scale = static_cast<float>(BoundedStrtod(text, h.pos, end));
  if (!h.LineSkip()) {
    Fail(wa, end, "header: file ends in the numbers line");
    return 0;
  }

  // Mark 1: a line that begins with ".", optionally followed by a number.
  if (!h.FindMarkLine()) {
    Fail(wa, end, "header: missing first \".\" line");
    return 0;
  }
  ++h.pos;
  if (h.Beyond()) {
    Fail(wa, end, "header: file ends at the first mark");
    return 0;
  }
  std::int32_t mark_number = -1;
  while (!h.Beyond() && (h.At() == ' ' || h.At() == '\t')) ++h.pos;
  if (h.Beyond()) {
    Fail(wa, end, "header: file ends at the first mark");
    return 0;
  }
  if (IsDigit(h.At())) mark_number = BoundedDigits(text, h.pos, end);
  if (!h.LineSkip()) {
    Fail(wa, end, "header: file ends in the first mark line");
    return 0;
  }

  // Mark 2.
  if (!h.FindMarkLine()) {
    Fail(wa, end, "header: missing second \".\" line");
    return 0;
  }
  ++h.pos;
  if (h.Beyond()) {
    Fail(wa, end, "header: file ends at the second mark");
    return 0;
  }

  // Mark 3: the byte right after mark 2, or the first byte of a later line.
  if (!h.FindMarkLine()) {
    Fail(wa, end, "header: missing third \".\" line");
    return 0;
  }
  ++h.pos;
  if (h.Beyond() || !h.LineSkip()) {
    Fail(wa, end, "header: file ends in the third mark line");
    return 0;
  }

  wa.file.text_length = text_length;
  wa.file.chunk_start = 10 + static_cast<std::size_t>(text_length);
  wa.file.header_number = header_number;
  wa.file.time_scale = time_scale;
  wa.file.header_mark_number = mark_number;
  wa.file.script_start = h.pos;
  return 1;
}

int PreparePresentation(WorkArea& wa) {
  ResetForLoad(wa);
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  if (!ReadWholeFile(wa, data, size)) return 0;
  return PrepareFromBytes(wa, std::move(data), size);
}

int PreparePresentationFromMemory(WorkArea& wa, std::unique_ptr<std::uint8_t[]> data,
                                  std::size_t size) {
  ResetForLoad(wa);
  if (!data && size != 0) {
    Fail(wa, 0, "no data");
    return 0;
  }
  return PrepareFromBytes(wa, std::move(data), size);
}

}  // namespace tolp
