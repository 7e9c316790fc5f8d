// Recorded sessions and state files: the writers and the strict readers. The core links no JSON
// library (the web module is built from it too), and a session has one fixed shape, so its JSON
// is read by the small bounded parser below.
#include "engine/runtime/session.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/runtime/playback.h"

namespace tolp {
namespace {

// Turns a Session into JSON text and back, and wraps that text together with a saved run's bytes
// in a binary container that ends in a check sum. Reading text takes two stages: JsonParser checks
// the syntax and builds a Json tree, then ReadSession walks the tree with Reader, which checks
// member names, kinds and ranges. WriteStateFile embeds the text of WriteSession, and
// ReadStateFile gives it back to ReadSession once the sizes and the check sum agree. These four
// build their result in a local object and move it out last, so a failure leaves the caller's
// output as it was.
constexpr std::int64_t kMicros = 1000000;
constexpr int kMaxDepth = 8;  // a session nests three deep; anything deeper is not one

// ---- JSON values, as far as a session needs them.

struct Json {
  // Reader::Need uses the number of a kind as an index into its kKinds texts, so the order here
  // and there must stay the same.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  // Numbers stay as text so that Micros can work from the decimal digits without a floating-point
  // step.
  std::string text;                // a string's UTF-8, or a number as written
  std::vector<Json> items;         // an array's values, or an object's member values
  std::vector<std::string> names;  // an object's member names, one for each of `items`
  std::size_t offset = 0;          // where the value starts in the text

  // Returns null when the name is absent, which includes any value that is not an object, since
  // its `names` is empty. The pointer leads into `items` and is good only until that vector
  // changes.
  const Json* Member(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return &items[i];
    }
    return nullptr;
  }
};

/// value := object | array | string | number | "true" | "false" | "null", with white space
/// (space, tab, CR, LF) between tokens; the text is one value. Every read is bounded by the
/// text's end, depth by kMaxDepth.
class JsonParser {
 public:
  // Keeps a view, so the text must outlive the parser. The Json tree holds its own copies and does
  // not depend on the text afterwards.
  explicit JsonParser(std::string_view text) : s_(text) {}

  // Meant for one call per parser: the position, the value count and the error are not reset.
  bool Parse(Json& out) {
    if (!Value(out, 0)) return false;
    SkipSpace();
    if (pos_ != s_.size()) return Fail("text after the end of the JSON value");
    return true;
  }

  const std::string& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  bool Fail(const std::string& why) {
    // The first failure wins, and its offset is wherever pos_ stands at that moment. That is why
    // some callers move pos_ back before they fail.
    if (error_.empty()) {
      error_ = why;
      error_offset_ = pos_;
    }
    return false;
  }

  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    // Compares only the length of the word, so "truex" passes here with "x" left over; the caller
    // then refuses the "x" where it expects a separator or the end.
    if (s_.substr(pos_, word.size()) != word) return Fail("not a JSON value");
    pos_ += word.size();
    return true;
  }

  bool Value(Json& out, int depth) {
    // Counted before anything is stored and across the whole tree, so the limit bounds memory
    // however the values are nested. Exactly kMaxSessionValues values still pass.
    if (++values_ > kMaxSessionValues) return Fail("more values than a session holds");
    SkipSpace();
    if (pos_ >= s_.size()) return Fail("the text ends where a value should be");
    // Taken after the white space, so that messages about this value point at its first character.
    out.offset = pos_;
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      // `depth` is the number of containers around this one. Depths 0 to 7 may open, which allows
      // eight levels and refuses the ninth; this also bounds the recursion through Object and
      // Array.
      if (depth >= kMaxDepth) return Fail("values nested too deep");
      return c == '{' ? Object(out, depth + 1) : Array(out, depth + 1);
    }
    if (c == '"') {
      out.kind = Json::Kind::kString;
      return String(out.text);
    }
    if (c == 't' || c == 'f') {
      out.kind = Json::Kind::kBool;
      out.boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out.kind = Json::Kind::kNull;
      return Literal("null");
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      out.kind = Json::Kind::kNumber;
      return Number(out.text);
    }
    return Fail("not a JSON value");
  }

  bool Object(Json& out, int depth) {
    out.kind = Json::Kind::kObject;
    ++pos_;  // {
    SkipSpace();
    // The closing brace is accepted without a member only here. After a comma the loop insists on
    // a name, so {"a":1,} fails.
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a member name");
      std::string name;
      const std::size_t at = pos_;
      if (!String(name)) return false;
      if (out.Member(name)) {
        pos_ = at;
        return Fail("the member \"" + name + "\" appears twice");
      }
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':'");
      ++pos_;
      Json value;
      if (!Value(value, depth)) return false;
      // Both lists grow together, and only after the value has been read, so names[i] belongs to
      // items[i] at every point where Member can look.
      out.names.push_back(std::move(name));
      out.items.push_back(std::move(value));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or '}'");
    }
  }

  bool Array(Json& out, int depth) {
    out.kind = Json::Kind::kArray;
    ++pos_;  // [
    SkipSpace();
    // As in Object, an empty list is settled before the loop; in [1,] the bracket after the comma
    // reaches Value, which refuses it.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Json value;
      if (!Value(value, depth)) return false;
      out.items.push_back(std::move(value));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Fail("expected ',' or ']'");
    }
  }

  // number := "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?; kept as written.
  bool Number(std::string& out) {
    const std::size_t start = pos_;
    // Steps over a run of digits and returns how many there were, so that 0 marks a missing part
    // such as the fraction in "1.".
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (s_[pos_] == '-') ++pos_;
    // A leading zero stands alone. For "01" the number ends after the 0, and the caller fails on
    // the 1 that is left.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return Fail("not a number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return Fail("not a number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) return Fail("not a number");
    }
    out.assign(s_.substr(start, pos_ - start));
    return true;
  }

  static void PutUtf8(std::string& out, std::uint32_t cp) {
    // The caller has already ruled out surrogates and values above U+10FFFF. For example, U+20AC
    // takes the three-byte branch and gives E2 82 AC.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool Hex4(std::uint32_t& out) {
    // pos_ never passes the end of the text, so the subtraction cannot wrap. The check covers all
    // four reads in the loop.
    if (s_.size() - pos_ < 4) return Fail("a \\u escape is cut");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return Fail("a \\u escape needs four hex digits");
      }
    }
    return true;
  }

  // A string: UTF-8 between quotes, no control characters, the JSON escapes (a \u pair for a
  // character beyond U+FFFF). What is not UTF-8 is refused.
  bool String(std::string& out) {
    ++pos_;  // "
    out.clear();
    for (;;) {
      if (pos_ >= s_.size()) return Fail("a string is not closed");
      // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
      // be taken for control characters below.
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("a control character in a string");
      if (c == '\\') {
        if (++pos_ >= s_.size()) return Fail("a string is not closed");
        const char e = s_[pos_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!Hex4(cp)) return false;
            // A low half is valid only right after a high half, where the branch below consumes
            // it, so one met here has no partner.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("a lone low surrogate");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t low = 0;
              if (s_.substr(pos_, 2) != "\\u") return Fail("a lone high surrogate");
              pos_ += 2;
              if (!Hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return Fail("a lone high surrogate");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            PutUtf8(out, cp);
            break;
          }
          default:
            // Steps back so that the error offset is that of the unknown escape letter.
            --pos_;
            return Fail("an unknown escape in a string");
        }
        continue;
      }
      // Plain ASCII comes this way too, with length 1. Copying whole sequences means that the loop
      // always resumes at the start of a character.
      const std::size_t length = Utf8Length(s_.substr(pos_));
      if (length == 0) return Fail("a string that is not UTF-8");
      out.append(s_.substr(pos_, length));
      pos_ += length;
    }
  }

 public:
  /// The length of the UTF-8 sequence at the start of `s` (shortest form, no surrogates, at
  /// most U+10FFFF); 0 when it is not one.
  static std::size_t Utf8Length(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t n = 0;
    // `min` is the smallest code point that needs a sequence of this length. It catches overlong
    // forms: C0 80 decodes to 0, which is below 0x80.
    std::uint32_t min = 0, cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
      n = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
      return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      if ((b & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Some bad sequences have well-formed bytes and show only in the decoded value: ED A0 80 gives
    // the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
  }

 private:
  std::string_view s_;
  // Never greater than s_.size(). The substr calls rely on this, since a start beyond the end
  // would throw.
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
  std::string error_;
  std::size_t error_offset_ = 0;
};

// ---- Writing.

void PutString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The index advances inside each branch, because a character can take from one to four bytes.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = JsonParser::Utf8Length(text.substr(i)); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not part of UTF-8
      // Moves on by one byte only, so valid text right behind a stray byte is kept: C3 followed by
      // "(" becomes U+FFFD and then "(".
      ++i;
    }
  }
  out += '"';
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = JsonParser::Utf8Length(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

/// Microseconds as seconds with at most six decimals, no trailing zeros ("1.5", "0.000001").
std::string Seconds(std::int64_t us) {
  std::string out = us < 0 ? "-" : "";
  // Negating in unsigned arithmetic also works for the lowest std::int64_t, whose positive value
  // does not fit the signed type.
  const std::uint64_t magnitude =
      us < 0 ? 0 - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  out += std::to_string(magnitude / kMicros);
  std::uint64_t fraction = magnitude % kMicros;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Puts back the zeros that to_string drops. For 50000 microseconds "50000" becomes "050000",
    // is trimmed to "05", and the result is "0.05". The trimming ends because the fraction is not
    // zero.
    digits.insert(0, 6 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

// ---- Reading.

/// A JSON number of seconds as whole microseconds, rounded to the nearest (half away from
/// zero), worked out from its decimal digits so that six decimals come back exactly. False when
/// it lies beyond ±kMaxSessionMicros.
bool Micros(const std::string& number, std::int64_t& out) {
  // Expects a number as JsonParser::Number accepts it; the syntax is not checked again, and the
  // exponent loop takes every remaining character for a digit.
  std::size_t i = 0;
  const bool negative = !number.empty() && number[0] == '-';
  if (negative) ++i;
  std::string digits;
  std::int64_t point = 0;  // digits before the decimal point
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) digits += number[i];
  point = static_cast<std::int64_t>(digits.size());
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) digits += number[i];
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) minus = number[i++] == '-';
    for (; i < number.size(); ++i) {
      // The cap keeps a very long exponent from overflowing the integer.
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 100000);
    }
    if (minus) exponent = -exponent;
  }
  // Leading zeros say nothing.
  std::size_t first = 0;
  while (first < digits.size() && digits[first] == '0') ++first;
  // May go negative. "0.0000005" has the digits 00000005 with the point after the first; dropping
  // seven zeros leaves "5" and a point of -6.
  point -= static_cast<std::int64_t>(first);
  digits.erase(0, first);
  // "12.25" has the digits 1225 and point 2, so `whole` is 8: the loop below takes the four
  // digits, pads with four zeros and gets 12250000.
  const std::int64_t whole = point + exponent + 6;  // digits of the whole microseconds
  std::int64_t value = 0;
  if (!digits.empty() && whole > 0) {
    // Leading zeros are gone, so more than 15 digits is far over the limit. Stopping here bounds
    // the loop and keeps `value` within 64 bits; the exact limit is checked after rounding.
    if (whole > 15) return false;  // beyond 10^9 s
    for (std::int64_t k = 0; k < whole; ++k) {
      value = value * 10 + (k < static_cast<std::int64_t>(digits.size()) ? digits[k] - '0' : 0);
    }
  }
  // The first dropped digit alone decides the rounding, as the sign is applied later. For
  // "0.0000005" `whole` is 0 and the digit is 5, giving 1 microsecond. With `whole` below 0 the
  // amount is under a tenth of a microsecond and stays 0.
  if (!digits.empty() && whole >= 0 && whole < static_cast<std::int64_t>(digits.size()) &&
      digits[static_cast<std::size_t>(whole)] >= '5') {
    ++value;
  }
  if (value > kMaxSessionMicros) return false;
  out = negative ? -value : value;
  return true;
}

// The checks on a parsed tree. Each helper that fails stores the finished message in `error` and
// returns false or null; ReadSession then passes that message on through its `damaged` lambda.
struct Reader {
  std::string error;
  bool Damaged(const Json& at, const std::string& why) {
    error = "the session file is damaged: " + why + " (at byte " + std::to_string(at.offset) + ")";
    return false;
  }

  bool Only(const Json& object, std::initializer_list<std::string_view> names, const char* what) {
    for (std::size_t i = 0; i < object.names.size(); ++i) {
      const std::string& key = object.names[i];
      if (std::find(names.begin(), names.end(), key) == names.end()) {
        // Points at the member's value, because names carry no offset of their own.
        return Damaged(object.items[i],
                       std::string(what) + " has an unknown member \"" + key + "\"");
      }
    }
    return true;
  }

  const Json* Need(const Json& object, std::string_view name, Json::Kind kind, const char* what) {
    const Json* value = object.Member(name);
    // Indexed by Json::Kind, in the order in which the enum lists its values.
    static constexpr const char* kKinds[] = {"null",   "true or false", "a number",
                                             "a text", "a list",        "an object"};
    if (!value) {
      Damaged(object, std::string(what) + " has no \"" + std::string(name) + "\"");
      return nullptr;
    }
    if (value->kind != kind) {
      Damaged(*value, "\"" + std::string(name) + "\" must be " + kKinds[static_cast<int>(kind)]);
      return nullptr;
    }
    return value;
  }

  bool Time(const Json& value, const char* name, std::int64_t& out, bool positive) {
    // Repeats what Need checks for most callers, but "position" is optional and comes straight
    // from Member, so its kind is tested only here.
    if (value.kind != Json::Kind::kNumber) {
      return Damaged(value, std::string("\"") + name + "\" must be a number");
    }
    std::int64_t us = 0;
    // The test for zero follows the rounding, so a hold of 1e-7 seconds, which rounds to 0
    // microseconds, is refused as well.
    if (!Micros(value.text, us) || us < 0 || (positive && us == 0)) {
      return Damaged(value, std::string("\"") + name + "\" must be a number of seconds " +
                                (positive ? "above 0" : "from 0") + " and at most 86400");
    }
    out = us;
    return true;
  }
};

bool ParseDigest(std::string_view hex, kernel::Sha256Digest& out) {
  // The fixed length keeps every index in the loops inside the text. On a bad digit `out` may
  // already be partly filled, so callers should pass a local and use it only on success.
  if (hex.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    int byte = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = hex[2 * i + static_cast<std::size_t>(j)];
      // The first digit ends up in the upper half: "a3" gives 10, then 10 * 16 + 3 = 163.
      // Upper-case digits are refused, in line with what Sha256Hex writes.
      byte <<= 4;
      if (c >= '0' && c <= '9') {
        byte |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        byte |= c - 'a' + 10;
      } else {
        return false;
      }
    }
    out[i] = static_cast<std::uint8_t>(byte);
  }
  return true;
}

// Names the presentation that the session belongs to, not the one it was compared with.
std::string OtherPresentation(const char* what, const Session& session) {
  return std::string("this ") + what + " is of another presentation: " +
         (session.file_name.empty() ? std::string("(no name)") : session.file_name) + " (SHA-256 " +
         Sha256Hex(session.sha256) + ")";
}

// ---- State files.

constexpr std::size_t kDigestTextOffset = 16;
// WriteStateFile does not use this offset or the one above; they follow from the order in which it
// appends: 14 bytes of magic and 2 of version make 16, 64 digits more make 80, and 4 bytes of
// length make 84. A change to the layout must be made in both places.
constexpr std::size_t kSessionLengthOffset = 80;
constexpr std::size_t kSessionOffset = 84;

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  // Built on the first call and shared by later ones; C++ makes the initialization of a local
  // static safe when threads race for it.
  static const std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // Works from the lowest bit up, which is why the polynomial is in its bit-reversed form and
      // the shifts go right.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  // Lowest byte first: 300 in two bytes becomes 2C 01. Bytes of the value above `bytes` are not
  // written.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t GetLe(std::span<const std::uint8_t> bytes, std::size_t at, int n) {
  std::uint64_t value = 0;
  // Goes from the highest byte down, undoing PutLe. There is no bounds check, so the caller must
  // know that at + n lies within the bytes.
  for (int i = n - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

}  // namespace

std::string Sha256Hex(const kernel::Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool WriteSession(const Session& session, std::string& out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (session.keys.size() > kMaxSessionKeys) {
    return fail("more than " + std::to_string(kMaxSessionKeys) +
                " keys: the session cannot hold them");
  }
  for (const std::string& option : session.script_options) {
    // PutString would replace the stray bytes, and the option read back would then differ from the
    // one given. For the file name that replacement is accepted.
    if (!IsUtf8(option))
      return fail("a script option is not UTF-8 text: the session cannot hold it");
  }
  // The upper limit itself is refused here, since 24:00 is not a time of day, while a position or
  // key time may be equal to it.
  if (session.start_of_day_us < 0 || session.start_of_day_us >= kMaxSessionMicros) {
    return fail("the start of day lies outside 0 to 24 hours");
  }
  if (session.position_us &&
      (*session.position_us < 0 || *session.position_us > kMaxSessionMicros)) {
    return fail("the position lies outside 0 to 86400 s");
  }
  std::string text = "{\n  \"schema\": ";
  PutString(text, kSessionSchema);
  text += ",\n  \"presentation\": {\"file\": ";
  PutString(text, session.file_name);
  text += ", \"sha256\": \"" + Sha256Hex(session.sha256) + "\"},\n  \"options\": {\"script\": [";
  for (std::size_t i = 0; i < session.script_options.size(); ++i) {
    if (i) text += ", ";
    PutString(text, session.script_options[i]);
  }
  text += "], \"start_of_day\": " + Seconds(session.start_of_day_us) + "},\n  \"keys\": [";
  for (std::size_t i = 0; i < session.keys.size(); ++i) {
    const KeyPress& k = session.keys[i];
    // Receives the name as ParseKeyName sets it. That name is written, not k.name, because
    // ReadSession accepts only a spelling equal to the one ParseKeyName gives back.
    KeyPress check;
    if (k.name.empty() || !ParseKeyName(k.name, check)) {
      return fail("key " + std::to_string(i + 1) + " has no key name");
    }
    if (k.at_us < 0 || k.at_us > kMaxSessionMicros || k.hold_us <= 0 ||
        k.hold_us > kMaxSessionMicros) {
      return fail("key " + std::to_string(i + 1) + " has a time outside 0 to 86400 s");
    }
    text += i ? ",\n    " : "\n    ";
    text += "{\"at\": " + Seconds(k.at_us) + ", \"key\": ";
    PutString(text, check.name);
    text += ", \"hold\": " + Seconds(k.hold_us) + "}";
  }
  text += session.keys.empty() ? "]" : "\n  ]";
  if (session.position_us) text += ",\n  \"position\": " + Seconds(*session.position_us);
  text += "\n}\n";
  out = std::move(text);
  return true;
}

bool ReadSession(std::string_view text, Session& out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Checked before parsing, so that an oversized text costs no work.
  if (text.size() > kMaxSessionBytes) {
    return fail("not a session file: larger than " + std::to_string(kMaxSessionBytes >> 20) +
                " MiB");
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
  Json root;
  JsonParser parser(text);
  if (!parser.Parse(root)) {
    return fail("not a session file: " + parser.error() + " at byte " +
                std::to_string(parser.error_offset()));
  }
  if (root.kind != Json::Kind::kObject) return fail("not a session file: not a JSON object");
  // The schema is looked at before the strict member checks, so a session of a newer version that
  // has extra members is reported as newer and not as damaged.
  const Json* schema = root.Member("schema");
  if (!schema || schema->kind != Json::Kind::kString) {
    return fail("not a session file: it has no \"schema\"");
  }
  constexpr std::string_view kPrefix = "tolp-session/";
  if (schema->text.rfind(kPrefix, 0) != 0) {
    return fail("not a session file: its schema is \"" + schema->text + "\"");
  }
  const std::string version = schema->text.substr(kPrefix.size());
  if (version != "1") {
    // Only a plain decimal number of up to nine digits without a leading zero counts as a newer
    // version: "2" does, while "02", "0", "x" and an empty version make the text not a session
    // file.
    const bool number = !version.empty() && version.size() < 10 &&
                        version.find_first_not_of("0123456789") == std::string::npos &&
                        version[0] != '0';
    if (number) {
      return fail("this session was written by a newer version of Tolp (" + schema->text +
                  "); this one reads " + std::string(kSessionSchema));
    }
    return fail("not a session file: its schema is \"" + schema->text + "\"");
  }

  Reader r;
  const auto damaged = [&] { return fail(r.error); };
  Session s;
  if (!r.Only(root, {"schema", "presentation", "options", "keys", "position"}, "the session")) {
    return damaged();
  }
  const Json* presentation = r.Need(root, "presentation", Json::Kind::kObject, "the session");
  if (!presentation) return damaged();
  if (!r.Only(*presentation, {"file", "sha256"}, "\"presentation\"")) return damaged();
  const Json* file = r.Need(*presentation, "file", Json::Kind::kString, "\"presentation\"");
  if (!file) return damaged();
  s.file_name = file->text;
  const Json* sha = r.Need(*presentation, "sha256", Json::Kind::kString, "\"presentation\"");
  if (!sha) return damaged();
  if (!ParseDigest(sha->text, s.sha256)) {
    // The false result is not needed here: the call is made to set r.error, which `damaged` reads
    // on the next line.
    r.Damaged(*sha, "\"sha256\" must be 64 lower-case hex digits");
    return damaged();
  }

  const Json* options = r.Need(root, "options", Json::Kind::kObject, "the session");
  if (!options) return damaged();
  if (!r.Only(*options, {"script", "start_of_day"}, "\"options\"")) return damaged();
  const Json* script = r.Need(*options, "script", Json::Kind::kArray, "\"options\"");
  if (!script) return damaged();
  for (const Json& option : script->items) {
    if (option.kind != Json::Kind::kString) {
      r.Damaged(option, "a script option must be a text");
      return damaged();
    }
    s.script_options.push_back(option.text);
  }
  const Json* day = r.Need(*options, "start_of_day", Json::Kind::kNumber, "\"options\"");
  if (!day || !r.Time(*day, "start_of_day", s.start_of_day_us, false)) return damaged();
  // Time accepts 86400 itself, which is right for the other times but not for a time of day, hence
  // this second check.
  if (s.start_of_day_us >= kMaxSessionMicros) {
    r.Damaged(*day, "\"start_of_day\" must lie below 86400 (seconds since midnight)");
    return damaged();
  }

  const Json* keys = r.Need(root, "keys", Json::Kind::kArray, "the session");
  if (!keys) return damaged();
  if (keys->items.size() > kMaxSessionKeys) {
    r.Damaged(*keys, "more than " + std::to_string(kMaxSessionKeys) + " keys");
    return damaged();
  }
  // Comes after the limit on the count, so the amount reserved is bounded.
  s.keys.reserve(keys->items.size());
  for (const Json& key : keys->items) {
    if (key.kind != Json::Kind::kObject) {
      r.Damaged(key, "a key must be an object {\"at\", \"key\", \"hold\"}");
      return damaged();
    }
    if (!r.Only(key, {"at", "key", "hold"}, "a key")) return damaged();
    const Json* at = r.Need(key, "at", Json::Kind::kNumber, "a key");
    // Each lookup runs only if the one before succeeded. A null `hold` therefore stands for any of
    // the three failing, and r.error still describes the first.
    const Json* name = at ? r.Need(key, "key", Json::Kind::kString, "a key") : nullptr;
    const Json* hold = name ? r.Need(key, "hold", Json::Kind::kNumber, "a key") : nullptr;
    if (!hold) return damaged();
    KeyPress k;
    if (!r.Time(*at, "at", k.at_us, false) || !r.Time(*hold, "hold", k.hold_us, true)) {
      return damaged();
    }
    // The times are already in `k`, so this relies on ParseKeyName leaving at_us and hold_us
    // alone. Comparing the names afterwards refuses other spellings of a key that ParseKeyName may
    // accept.
    if (!ParseKeyName(name->text, k) || name->text != k.name) {
      r.Damaged(*name, "unknown key \"" + name->text +
                           "\" (space, enter, tab, f1 to f10, a to z, 0 to 9)");
      return damaged();
    }
    s.keys.push_back(std::move(k));
  }
  // The one optional member, so it is looked up with Member and not Need; when it is absent,
  // position_us stays empty.
  if (const Json* position = root.Member("position")) {
    std::int64_t us = 0;
    if (!r.Time(*position, "position", us, false)) return damaged();
    s.position_us = us;
  }
  out = std::move(s);
  return true;
}

bool SessionIsOf(const Session& session, const kernel::Sha256Digest& digest, std::string* error) {
  // Only the digest decides, so a renamed presentation still matches.
  if (session.sha256 == digest) return true;
  if (error) *error = OtherPresentation("session", session);
  return false;
}

void ScheduleSessionKeys(const Session& session, Playback& playback) {
  // Keys go over in the order in which the session lists them; neither ReadSession nor this loop
  // sorts them by time.
  for (const KeyPress& k : session.keys) playback.ScheduleKey(k.event());
}

bool WriteStateFile(const Session& session, std::span<const std::uint8_t> state,
                    std::vector<std::uint8_t>& out, std::string* error) {
  std::string text;
  if (!WriteSession(session, text, error)) return false;
  std::vector<std::uint8_t> bytes;
  // The 12 is the 8-byte length of the saved run plus the 4-byte check sum.
  bytes.reserve(kSessionOffset + text.size() + 12 + state.size());
  bytes.insert(bytes.end(), kStateFileMagic, kStateFileMagic + kStateFileMagicSize);
  PutLe(bytes, kStateFileVersion, 2);
  const std::string hex = Sha256Hex(session.sha256);
  bytes.insert(bytes.end(), hex.begin(), hex.end());
  PutLe(bytes, text.size(), 4);
  bytes.insert(bytes.end(), text.begin(), text.end());
  PutLe(bytes, state.size(), 8);
  bytes.insert(bytes.end(), state.begin(), state.end());
  // Must come last: the sum is worked out over everything appended so far, before PutLe adds its
  // own four bytes.
  PutLe(bytes, Crc32(bytes), 4);
  out = std::move(bytes);
  return true;
}

bool LooksLikeStateFile(std::span<const std::uint8_t> bytes) {
  // The size is tested first so that memcmp never reads past the end of a short input.
  return bytes.size() >= kStateFileMagicSize &&
         std::memcmp(bytes.data(), kStateFileMagic, kStateFileMagicSize) == 0;
}

bool ReadStateFile(std::span<const std::uint8_t> bytes, StateFile& out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const auto damaged = [&](const std::string& why) {
    return fail("the state file is damaged: " + why);
  };
  if (!LooksLikeStateFile(bytes)) return fail("not a state file (it does not begin as one)");
  // From here on the version, the digest digits and the session length are known to lie inside the
  // bytes.
  if (bytes.size() < kSessionOffset) return damaged("it is cut short");
  const auto version = static_cast<std::uint16_t>(GetLe(bytes, kStateFileMagicSize, 2));
  // Tested before the lengths and the check sum, so that a file of a newer format is reported as
  // such even if the rest of its layout differs.
  if (version > kStateFileVersion) {
    return fail("this state file was written by a newer version of Tolp (format " +
                std::to_string(version) + "); this one reads format " +
                std::to_string(kStateFileVersion));
  }
  if (version != kStateFileVersion) return damaged("format " + std::to_string(version));
  const std::size_t session_size = GetLe(bytes, kSessionLengthOffset, 4);
  // Subtracts from the real size rather than adding to the stored one, so a huge length cannot
  // overflow. The second test leaves room for the 8-byte length read below and the check sum.
  if (session_size > bytes.size() - kSessionOffset ||
      bytes.size() - kSessionOffset - session_size < 12) {
    return damaged("it is cut short");
  }
  const std::size_t state_at = kSessionOffset + session_size + 8;
  const std::uint64_t state_size = GetLe(bytes, kSessionOffset + session_size, 8);
  // The sizes must match exactly. With a session of 200 bytes and a run of 50, the file has 346
  // bytes and state_at is 292, so 346 - 292 - 4 = 50. The check above keeps this subtraction from
  // wrapping.
  if (state_size != bytes.size() - state_at - 4) {
    return damaged(state_size > bytes.size() - state_at - 4 ? "it is cut short"
                                                            : "bytes after its end");
  }
  const std::size_t check_at = bytes.size() - 4;
  if (static_cast<std::uint32_t>(GetLe(bytes, check_at, 4)) != Crc32(bytes.first(check_at))) {
    return damaged("its check sum does not match");
  }
  kernel::Sha256Digest digest{};
  const auto* hex = reinterpret_cast<const char*>(bytes.data() + kDigestTextOffset);
  // The digits have no terminating zero in the file, so the view is given its length.
  if (!ParseDigest(std::string_view(hex, 64), digest)) {
    return damaged("its SHA-256 is not 64 lower-case hex digits");
  }
  StateFile file;
  std::string why;
  const auto* text = reinterpret_cast<const char*>(bytes.data() + kSessionOffset);
  if (!ReadSession(std::string_view(text, session_size), file.session, &why)) {
    return damaged("its session: " + why);
  }
  // WriteStateFile takes both digests from the same session, so they must agree. StateFileIsOf
  // looks only at the one in the session and relies on this check.
  if (file.session.sha256 != digest) return damaged("its session names another presentation");
  // Copies the saved run without looking into it; the range ends where the check sum begins.
  file.state.assign(bytes.begin() + static_cast<std::ptrdiff_t>(state_at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(check_at));
  out = std::move(file);
  return true;
}

bool StateFileIsOf(const StateFile& file, const kernel::Sha256Digest& digest, std::string* error) {
  // The same test as SessionIsOf, on the session inside the file; only the word in the message
  // differs.
  if (file.session.sha256 == digest) return true;
  if (error) *error = OtherPresentation("state", file.session);
  return false;
}

}  // namespace tolp
