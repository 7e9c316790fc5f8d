// Shift-JIS to QString through iconv.
#include "engine/window/shift_jis_text.h"

#include <iconv.h>

#include <cstring>
#include <string>

namespace tolp::window {

// Converts the whole text to UTF-8 in a single iconv call and builds the QString from that; a
// converter that cannot be opened also gives an empty string.
QString FromShiftJis(const char* text) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in(text);
  // One input byte yields at most three UTF-8 bytes, as with half-width katakana, so the output
  // cannot run out of room.
  std::string out(in.size() * 4 + 4, '\0');
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) return {};
  return QString::fromUtf8(out.data(), qsizetype(out.size() - out_left));
}

}  // namespace tolp::window
