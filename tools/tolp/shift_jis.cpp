// Shift-JIS to UTF-8 through iconv, with U+FFFD for bytes that are not code page 932.
#include "tools/tolp/shift_jis.h"

#include <iconv.h>

#include <cerrno>

namespace tolp::tool {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

ShiftJisConversion ShiftJisToUtf8(const std::uint8_t* data, std::size_t size,
                                  std::uint64_t base_offset) {
  ShiftJisConversion result;
  iconv_t cd = ::iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter: keep ASCII, replace everything else.
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] < 0x80) {
        result.utf8.push_back(static_cast<char>(data[i]));
      } else {
        result.utf8 += kReplacement;
        result.bad_offsets.push_back(base_offset + i);
      }
    }
    return result;
  }
  result.utf8.reserve(size + size / 2);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
  std::size_t in_left = size;
  char buffer[4096];
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t r = ::iconv(cd, &in, &in_left, &out, &out_left);
    result.utf8.append(buffer, static_cast<std::size_t>(out - buffer));
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (not a valid sequence) or EINVAL (cut off by the end): one replacement for the
    // byte that begins it, then resynchronise on the next byte.
    result.bad_offsets.push_back(
        base_offset + static_cast<std::uint64_t>(in - reinterpret_cast<const char*>(data)));
    result.utf8 += kReplacement;
    ++in;
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return result;
}

}  // namespace tolp::tool
