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

#include <locale.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/pages.h"
#include "engine/kernel/byte_order.h"
#include "engine/kernel/file_read.h"
#include "engine/kernel/yield.h"
#include "engine/runtime/byte_cursor.h"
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

// A plain decimal number at the cursor: white space, an optional sign, digits with an optional
// point and fraction (at least one digit in all), an optional exponent ("e" or "E", an optional
// sign, digits). Nothing else is a number: "0x10", "nan" and "inf" give 0, as does text without
// a digit. The cursor is a copy: the header's position does not move with the number. The
// accepted characters are converted in the C locale whatever the process's locale, so "1.5" is
// always one and a half.
double ReadDecimal(ByteCursor c) {
  while (IsHeaderSpace(c.Peek()) && !c.AtEnd()) c.Take();
  std::string number;
  if (c.Peek() == '+' || c.Peek() == '-') number.push_back(static_cast<char>(c.Take()));
  std::size_t digits = 0;
  for (; IsDigit(c.Peek()); ++digits) number.push_back(static_cast<char>(c.Take()));
  if (c.TakeIf('.')) {
    number.push_back('.');
    for (; IsDigit(c.Peek()); ++digits) number.push_back(static_cast<char>(c.Take()));
  }
  if (digits == 0) return 0;
  if (c.Peek() == 'e' || c.Peek() == 'E') {
    ByteCursor e = c;
    e.Take();
    std::string exponent = "e";
    if (e.Peek() == '+' || e.Peek() == '-') exponent.push_back(static_cast<char>(e.Take()));
    if (IsDigit(e.Peek())) {
      while (IsDigit(e.Peek())) exponent.push_back(static_cast<char>(e.Take()));
      number += exponent;
    }
  }
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!c_locale) return std::strtod(number.c_str(), nullptr);
  return strtod_l(number.c_str(), nullptr, c_locale);
}

// strtol (base 10, saturating at the 32-bit limits) on the run of digits at the cursor, which
// moves past them.
std::int32_t ReadDigits(ByteCursor& c) {
  std::int64_t value = 0;
  while (IsDigit(c.Peek())) {
    const std::uint8_t d = c.Take();
    if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (d - '0');
  }
  return value > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(value);
}

// The header's line skip: past the next line end (CR, LF, or a pair of them). False beyond the
// last byte.
bool LineSkip(ByteCursor& c) {
  while (!c.AtEnd() && !IsLineEnd(c.Peek())) c.Take();
  if (c.AtEnd()) return false;
  c.Take();
  if (c.AtEnd()) return false;
  if (IsLineEnd(c.Peek())) {
    c.Take();
    if (c.AtEnd()) return false;
  }
  return true;
}

// Line skips until a line begins with "."; false beyond the last byte.
bool FindMarkLine(ByteCursor& c) {
  while (c.Peek() != '.') {
    if (!LineSkip(c)) return false;
  }
  return true;
}

// The start of every load: the previous run is stopped (or a prepared presentation that never
// ran released), and the run state of a new one is set: no file, no sounds, images or stored
// palettes, the pages back to their defaults and released, the decoder's latches at 0.
void ResetForLoad(WorkArea& wa) {
  wa.file.diagnostic.Clear();
  wa.sound.adpcm = sound::AdpcmState{};
  if (wa.run.running.load() != 0) {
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

// Reads the whole named file into one buffer: a regular file of at most the largest size a
// presentation may have, checked before anything is read. Returns false (nothing kept) on any
// failure.
bool ReadPresentationFile(WorkArea& wa, std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  kernel::FileReadError error;
  if (kernel::ReadWholeRegularFile(wa.file.file_name, kernel::kMaxPresentationBytes, data, size,
                                   &error)) {
    return true;
  }
  // The diagnostic says what the file is not; the system's own words for the rest.
  switch (error.failure) {
    case kernel::FileReadFailure::kNotRegular:
      Fail(wa, 0, "not a regular file");
      break;
    case kernel::FileReadFailure::kCannotOpen:
      Fail(wa, 0, "cannot open the file: " + error.message);
      break;
    case kernel::FileReadFailure::kNoMemory:
      kernel::ReportOutOfMemory(&wa.file.diagnostic, 0, error.message);
      break;
    default:
      Fail(wa, 0, error.message);
      break;
  }
  return false;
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
    const std::uint32_t length = kernel::ReadU32(text + p);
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

// The rest of a load with the file's bytes in hand: allocates the four planes (all 0; none for
// a load that only describes the file), keeps the bytes as the script text, checks the prefix
// and header, walks the chunks into the image, palette and sound tables, builds the label table
// and resets the interpreter (cursor at the script's start, no loops or calls, not halted, every
// variable 0). Any failure releases what the load took.
int PrepareFromBytes(WorkArea& wa, kernel::FileBytes data, std::size_t size) {
  wa.sound.keep_samples = !wa.file.describe_only;
  wa.graphics.images.keep_codes = !wa.file.describe_only;
  if (!wa.file.describe_only && !graphics::AllocatePlanes(wa.graphics.pages)) {
    kernel::ReportOutOfMemory(&wa.file.diagnostic, 0, "out of memory for the pages");
    return 0;
  }
  wa.file.script_text = std::move(data);
  wa.file.script_length = size;
  wa.file.digest_of = nullptr;  // a buffer may come back at the address of the last one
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
  ByteCursor h{text, end, 14};
  while (!h.AtEnd() && h.Peek() != 0 && !IsDigit(h.Peek())) h.Take();
  if (h.AtEnd() || h.Peek() == 0) {
    Fail(wa, h.pos, "header: no number");
    return 0;
  }
  const float header_number = static_cast<float>(ReadDecimal(h));

  // The second number, behind the first word and white space; at least two bytes must remain.
  const std::size_t last = end - 1;
  while (h.pos < last && !IsHeaderSpace(h.Peek())) h.Take();
  while (h.pos < last && IsHeaderSpace(h.Peek())) h.Take();
  if (end - h.pos < 2) {
    Fail(wa, h.pos, "header: no time scale");
    return 0;
  }
  const float time_scale = static_cast<float>(ReadDecimal(h));
  if (!LineSkip(h)) {
    Fail(wa, end, "header: file ends in the numbers line");
    return 0;
  }

  // Mark 1: a line that begins with ".", optionally followed by a number.
  if (!FindMarkLine(h)) {
    Fail(wa, end, "header: missing first \".\" line");
    return 0;
  }
  h.Take();
  if (h.AtEnd()) {
    Fail(wa, end, "header: file ends at the first mark");
    return 0;
  }
  std::int32_t mark_number = -1;
  while (!h.AtEnd() && (h.Peek() == ' ' || h.Peek() == '\t')) h.Take();
  if (h.AtEnd()) {
    Fail(wa, end, "header: file ends at the first mark");
    return 0;
  }
  if (IsDigit(h.Peek())) mark_number = ReadDigits(h);
  if (!LineSkip(h)) {
    Fail(wa, end, "header: file ends in the first mark line");
    return 0;
  }

  // Mark 2.
  if (!FindMarkLine(h)) {
    Fail(wa, end, "header: missing second \".\" line");
    return 0;
  }
  h.Take();
  if (h.AtEnd()) {
    Fail(wa, end, "header: file ends at the second mark");
    return 0;
  }

  // Mark 3: the byte right after mark 2, or the first byte of a later line.
  if (!FindMarkLine(h)) {
    Fail(wa, end, "header: missing third \".\" line");
    return 0;
  }
  h.Take();
  if (h.AtEnd() || !LineSkip(h)) {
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
  if (!ReadPresentationFile(wa, data, size)) return 0;
  return PrepareFromBytes(wa, std::move(data), size);
}

int PreparePresentationFromMemory(WorkArea& wa, kernel::FileBytes data, std::size_t size) {
  ResetForLoad(wa);
  if (!data && size != 0) {
    Fail(wa, 0, "no data");
    return 0;
  }
  return PrepareFromBytes(wa, std::move(data), size);
}

}  // namespace tolp
