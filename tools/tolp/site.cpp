// `tolp site`: walks the inputs as batch does, has each changed one looked at by a child
// process (site_item.cpp), then writes the pages and the index from the items' facts.
//
//   OUT/index.html                 the index: a grid of thumbnails, search, sorting, a filter
//   OUT/index/meta.js              how many items, how many pieces per order
//   OUT/index/ORDER-NNNN.js        the items in pieces of 500, by name, duration, size and date
//   OUT/assets/                    site.css, index.js, item.js, tolp-player.js
//   OUT/items/SLUG.html            a presentation's page
//   OUT/items/SLUG/                poster.png thumb.png preview.gif data.js FILE.tlp facts.json
//
// A file is written only when its bytes change, and every byte follows from the inputs (their
// content, relative path and modification date), so two runs over the same inputs give the same
// site, and a mirror copies only what changed.
#include "tools/tolp/site.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "tools/tolp/atomic_file.h"
#include "tools/tolp/batch.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/json_text.h"
#include "tools/tolp/sha256.h"
#include "tools/tolp/site_assets.h"
#include "tools/tolp/site_item.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Builds the site in passes that hand their results over through the disk. RunSite lists the
// inputs, gives each an Item with a slug, and forks a child for an item whose facts.json does not
// match its present content. The child leaves facts.json and a log, which the reap step joins when
// a presentation did not load. A second pass reads the facts back, fills gaps, has ItemPage make
// the page and keeps only what the index needs; WriteIndex therefore runs last. Pages, assets and
// index go through WriteIfChanged, whose count ends up in the summary line.
constexpr std::size_t kPieceItems = 500;
// Each name is both the file prefix and the first argument of an index piece, and WriteIndex
// compares it as text to choose the sort. A new name without a branch there would sort like
// "name".
const char* const kOrders[] = {"name", "duration", "size", "date"};

// Filled in stages by RunSite: relative and slug first, then date, digest and size, then facts and
// ok. The flags and duration are taken from the facts before these are emptied, so WriteIndex must
// not look at facts.
struct Item {
  std::string relative;
  std::string slug;
  std::string sha256;
  std::uint64_t size = 0;
  std::string date;  // of the file's last change, UTC, YYYY-MM-DD
  Json facts;        // what facts.json holds, while its page is made
  bool ok = false;
  int flags = 0;         // for the index: 1 warnings or findings, 2 flashes, 4 does not load
  double duration = -1;  // for the index: seconds, -1 when not known
};

// The index's records inside a script file: ASCII only.
std::string ScriptJson(const Json& j) { return DumpJson(j, -1, true); }

// Fills the {{name}} places of a template in one pass. Inserted values are not scanned again, so a
// title that contains "{{body}}" stays as it is. A name without a value vanishes, and an opening
// without a closing is copied with the rest of the text. Values go in unescaped.
std::string Replace(std::string text, const std::map<std::string, std::string>& values) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find("}}", open);
    if (close == std::string::npos) break;
    out.append(text, at, open - at);
    const auto v = values.find(text.substr(open + 2, close - open - 2));
    if (v != values.end()) out += v->second;
    at = close + 2;
  }
  out.append(text, at);
  return out;
}

// Writes the file only when its content differs from what is there. False on failure.
bool WriteIfChanged(const fs::path& path, const std::string& content, std::size_t& written) {
  std::vector<std::uint8_t> old;
  std::error_code ec;
  // A missing or unreadable old file counts as changed. The sizes are compared first, so memcmp
  // never reads past the shorter of the two.
  if (fs::is_regular_file(path, ec) && ReadWholeFile(path.string(), old, nullptr) &&
      old.size() == content.size() && std::memcmp(old.data(), content.data(), old.size()) == 0) {
    return true;
  }
  fs::create_directories(path.parent_path(), ec);
  std::string why;
  if (!WriteFileAtomically(path.string(), content, &why)) {
    Say("%s: cannot write: %s", path.string().c_str(), why.c_str());
    return false;
  }
  // Counts real writes only; an unchanged file returned above.
  ++written;
  return true;
}

// Uses UTC, so the same modification time gives the same date in every time zone of the machine.
// Returns an empty string when the file cannot be examined.
std::string FileDate(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  std::tm tm{};
  const std::time_t t = st.st_mtime;
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// A comma goes before a digit when the number of digits left is a multiple of three: for 1234567
// that is at i = 1 (six left) and i = 4 (three left), giving "1,234,567 bytes".
std::string SizeText(std::uint64_t bytes) {
  const std::string digits = std::to_string(bytes);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped + (bytes == 1 ? " byte" : " bytes");
}

std::string Number(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  if (v.is_number_float()) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v.get<double>());
    return text;
  }
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// A path that ends in a slash has no file name; the whole path then stands in, so the result is
// empty only for an empty path.
std::string BaseName(const std::string& relative) {
  std::string name = fs::path(relative).filename().string();
  return name.empty() ? relative : name;
}

// A file name for the copy in the item's folder: the input's own name where it is plain.
std::string CopyName(const std::string& relative) {
  std::string name = BaseName(relative);
  // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores: "my file.tlp" gives
  // "my_file.tlp". The result also serves as a link target on the page.
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '.' || c == '_' || c == '-') || u >= 0x80) c = '_';
  }
  // Keeps the copy from being a hidden file: ".x.tlp" becomes "presentation.x.tlp". The extension
  // test below is case-sensitive, so "A.TLP" becomes "A.TLP.tlp".
  if (name.empty() || name[0] == '.') name = "presentation" + name;
  if (fs::path(name).extension() != ".tlp") name += ".tlp";
  return name;
}

// The last argument of parse turns exceptions off: broken JSON gives a discarded value, which is
// not an object, so a half-written file reads as false instead of ending the run.
bool ReadFacts(const fs::path& path, Json& facts) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path.string(), bytes, nullptr)) return false;
  facts = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  return facts.is_object();
}

// Decides whether the child can be skipped. The tool's item version, the digest and the relative
// path must all match, so raising kSiteItemVersion has every item looked at again.
bool FactsCurrent(const Item& item, const fs::path& folder) {
  Json facts;
  std::error_code ec;
  if (!ReadFacts(folder / "facts.json", facts)) return false;
  if (facts.value("version", 0) != kSiteItemVersion || facts.value("sha256", "") != item.sha256 ||
      facts.value("source", "") != item.relative) {
    return false;
  }
  // Facts without a file name fall back to "-", a name CopyName cannot return because it always
  // ends in ".tlp".
  if (!fs::exists(folder / facts.value("file", "-"), ec) || !fs::exists(folder / "data.js", ec)) {
    return false;
  }
  // The pictures are demanded only of a presentation that loaded; otherwise a file that does not
  // load would be looked at again on each run.
  if (facts.value("loaded", false)) {
    for (const char* f : {"poster.png", "thumb.png", "preview.gif"}) {
      if (!fs::exists(folder / f, ec)) return false;
    }
  }
  return true;
}

// ---- The pages.

std::string Row(const std::string& term, const std::string& html) {
  // The term is escaped here, but html goes in as markup, so that a row can hold elements such as
  // the code element around the digest.
  return "<dt>" + HtmlEscape(term) + "</dt><dd>" + html + "</dd>\n";
}

std::string List(const Json& lines, const char* css_class) {
  std::string html = std::string("<ul class=\"") + css_class + "\">\n";
  for (const auto& l : lines) html += "<li>" + HtmlEscape(l.get<std::string>()) + "</li>\n";
  return html + "</ul>\n";
}

// Relies on RunSite having made "flashes", "warnings" and "check" arrays, "duration" present and,
// when ok is set, "info" an object. The facts are const here, and reading a missing key of a const
// JSON object with [] is undefined.
std::string ItemPage(const Item& item, bool have_player) {
  const Json& f = item.facts;
  const std::string name = BaseName(item.relative);
  const std::string file = f.value("file", CopyName(item.relative));
  const bool flashing = item.ok && !f["flashes"].empty();
  std::string body;
  body += "<h1>" + HtmlEscape(name) + "</h1>\n";
  if (item.relative != name) body += "<p class=\"path\">" + HtmlEscape(item.relative) + "</p>\n";

  // Relative to the items directory, where the page itself lies beside the item's folder.
  const std::string folder = HtmlEscape(item.slug) + "/";
  if (!item.ok) {
    body += "<p class=\"failed\" role=\"alert\">This file does not load: " +
            HtmlEscape(f.value("error", "not a valid presentation")) + "</p>\n";
  } else {
    std::string stage =
        "<div class=\"stage\"" + std::string(flashing ? " data-flashing" : "") + ">";
    if (have_player) {
      // For a flashing presentation the data goes under data-bytes-src instead of bytes-src, and
      // the warning with its button is added to the same stage below. The two names must stay in
      // step with the page's script.
      stage += "<tolp-player id=\"player\" controls poster=\"" + folder + "poster.png\" name=\"" +
               HtmlEscape(file) + "\" " + (flashing ? "data-bytes-src" : "bytes-src") + "=\"" +
               folder + "data.js\"></tolp-player>";
    } else {
      stage += "<img class=\"poster\" src=\"" + folder +
               "poster.png\" width=\"640\" height=\"400\" alt=\"The picture at " +
               ClockText(f.value("poster_time", 0.0)) +
               "\"><p class=\"note\">The player was not part of this site when it was made.</p>";
    }
    if (flashing) {
      std::string when;
      for (const auto& s : f["flashes"]) {
        when += (when.empty() ? "" : ", ") + ClockText(s["from"].get<double>()) + " to " +
                ClockText(s["to"].get<double>());
      }
      stage +=
          "<div class=\"flash-warning\" role=\"alert\"><p><strong>Warning: flashing.</strong> "
          "The picture of this presentation flashes more than three times a second (" +
          when +
          "). Flashing like this can cause seizures in people with photosensitive "
          "epilepsy.</p><button type=\"button\" class=\"show-anyway\">Show it anyway</button>"
          "</div>";
    }
    body += stage + "</div>\n";
  }
  const double poster_time = f.value("poster_time", 0.0);
  char moment[32];
  // The link carries hundredths while its label shows tenths cut off: a poster at 75.25 seconds
  // gives "#t=75.25" and "1:15.2".
  std::snprintf(moment, sizeof moment, "%.2f", poster_time);
  body += "<p class=\"links\"><a class=\"download\" href=\"" + folder + HtmlEscape(file) +
          "\" download=\"" + HtmlEscape(name) + "\">Download " + HtmlEscape(name) + " (" +
          SizeText(item.size) + ")</a>";
  if (item.ok) {
    body += " <a class=\"moment\" href=\"#t=" + std::string(moment) +
            "\">Link to the moment shown (" + ClockText(poster_time) + ")</a>";
  }
  body += "</p>\n";

  std::string facts = "<dl class=\"facts\">\n";
  facts += Row("Size", SizeText(item.size));
  facts += Row("SHA-256", "<code>" + HtmlEscape(item.sha256) + "</code>");
  facts += Row("Date", HtmlEscape(item.date));
  if (item.ok) {
    const Json& info = f["info"];
    const Json& duration = f["duration"];
    // A number is a known running time, marked when the script did not halt by itself. Without a
    // number, cut_short tells an interrupted run from one that is longer than the limit or waits
    // for a key.
    facts += Row("Duration",
                 duration.is_number()
                     ? ClockText(duration.get<double>()) +
                           (f.value("halted", false) ? "" : " (runs off the end of its script)")
                 : f.value("cut_short", false) ? "not known (the run was cut short)"
                                               : "more than 10 minutes, or waits for a key");
    // The JSON type keeps keys in the order of facts.json, so the header rows appear in that order
    // and the page's bytes stay the same between runs.
    for (const auto& [key, value] : info["header"].items()) facts += Row(key, Number(value));
    facts += Row("Pictures", std::to_string(info["images"].size()) + " images, " +
                                 Number(info["palettes"]) + " palettes");
    std::uint64_t total = 0;
    for (const auto& s : info["sounds"]) total += s["samples"].get<std::uint64_t>();
    // SizeText is borrowed for its digit grouping, and its unit is cut off at the last space:
    // 44100 becomes "44,100 bytes" and then "44,100".
    const std::string samples = SizeText(total);
    facts += Row("Sounds", std::to_string(info["sounds"].size()) +
                               (info["sounds"].empty()
                                    ? ""
                                    : " (" + samples.substr(0, samples.rfind(' ')) + " samples)"));
  }
  facts += "</dl>\n";
  body += facts;

  if (item.ok && !f["info"]["sounds"].empty()) {
    body +=
        "<details><summary>Sounds</summary><table class=\"sounds\"><tr><th>Number</th>"
        "<th>Kind</th><th>Samples</th></tr>\n";
    for (const auto& s : f["info"]["sounds"]) {
      body += "<tr><td>" + Number(s["index"]) + "</td><td>" +
              HtmlEscape(s["kind"].get<std::string>()) + "</td><td>" + Number(s["samples"]) +
              "</td></tr>\n";
    }
    body += "</table></details>\n";
  }
  if (item.ok && !f["info"]["images"].empty()) {
    body +=
        "<details><summary>Images</summary><table class=\"images\"><tr><th>Number</th>"
        "<th>Left</th><th>Top</th><th>Right</th><th>Bottom</th></tr>\n";
    for (const auto& i : f["info"]["images"]) {
      body += "<tr><td>" + Number(i["index"]) + "</td><td>" + Number(i["left"]) + "</td><td>" +
              Number(i["top"]) + "</td><td>" + Number(i["right"]) + "</td><td>" +
              Number(i["bottom"]) + "</td></tr>\n";
    }
    body += "</table></details>\n";
  }
  if (item.ok) {
    body += "<h2>Warnings</h2>\n";
    body += f["warnings"].empty() ? "<p>None.</p>\n" : List(f["warnings"], "warnings");
    body += "<h2>Check</h2>\n";
    body += f["check"].empty() ? "<p><code>tolp check</code> finds nothing.</p>\n"
                               : List(f["check"], "findings");
  }
  return Replace(
      std::string(SiteAsset("item.html")),
      {{"title", HtmlEscape(name)},
       {"body", body},
       {"player", have_player ? "<script src=\"../assets/tolp-player.js\"></script>" : ""}});
}

// The values are bits and add up: an item that does not load gets 1 + 4 = 5, one with both a
// warning and flashes gets 1 + 2 = 3. Needs the lists RunSite has put in place.
int Flags(const Item& item) {
  const Json& f = item.facts;
  int flags = 0;
  if (!item.ok || !f["warnings"].empty() || !f["check"].empty()) flags |= 1;
  if (item.ok && !f["flashes"].empty()) flags |= 2;
  if (!item.ok) flags |= 4;
  return flags;
}

double Duration(const Item& item) {
  const Json& d = item.facts["duration"];
  return item.ok && d.is_number() ? d.get<double>() : -1;
}

// Writes every order as its own set of pieces, then meta.js, then removes leftover pieces and
// writes the page. With 1,200 items each order has pieces 0000 to 0002 with 500, 500 and 200
// records; with none there is only meta.js.
bool WriteIndex(const fs::path& out, const std::vector<Item>& items, std::size_t& written) {
  std::error_code ec;
  std::vector<const Item*> order;
  for (const Item& i : items) order.push_back(&i);
  Json meta;
  meta["count"] = items.size();
  meta["piece"] = kPieceItems;
  std::size_t flagged = 0;
  // Bit 1 is also set for items that do not load, so they are part of this count.
  for (const Item& i : items) flagged += (i.flags & 1) ? 1 : 0;
  meta["flagged"] = flagged;
  std::set<std::string> pieces;
  for (const char* name : kOrders) {
    const std::string o = name;
    const auto key = [&](const Item* a) {
      if (o == "duration") {
        const double d = a->duration;
        return d < 0 ? 1e18 : d;
      }
      if (o == "size") return static_cast<double>(a->size);
      return 0.0;
    };
    // Dates compare as text, which is also their order in time. Ties fall through to the file name
    // and then the relative path, so the outcome does not depend on how the previous round left
    // the vector.
    std::stable_sort(order.begin(), order.end(), [&](const Item* a, const Item* b) {
      if (o == "date" && a->date != b->date) return a->date < b->date;
      if (key(a) != key(b)) return key(a) < key(b);
      const std::string na = BaseName(a->relative), nb = BaseName(b->relative);
      if (na != nb) return na < nb;
      return a->relative < b->relative;
    });
    for (std::size_t p = 0; p * kPieceItems < order.size(); ++p) {
      Json records = Json::array();
      for (std::size_t i = p * kPieceItems; i < std::min(order.size(), (p + 1) * kPieceItems);
           ++i) {
        const Item& it = *order[i];
        // The records carry no keys, so the order of these six values is the format; changing it
        // means changing the index script too.
        records.push_back(
            Json::array({it.slug, BaseName(it.relative), it.duration, it.size, it.date, it.flags}));
      }
      char file[64];
      std::snprintf(file, sizeof file, "%s-%04zu.js", name, p);
      // Remembered so that the clean-up below can tell this run's pieces from old ones.
      pieces.insert(file);
      if (!WriteIfChanged(out / "index" / file,
                          "tolpIndex.piece(\"" + o + "\"," + std::to_string(p) + "," +
                              ScriptJson(records) + ");\n",
                          written)) {
        return false;
      }
    }
  }
  if (!WriteIfChanged(out / "index" / "meta.js", "tolpIndex.meta(" + ScriptJson(meta) + ");\n",
                      written)) {
    return false;
  }
  // Pieces of an earlier, larger index.
  for (auto it = fs::directory_iterator(out / "index", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // Only script files are candidates, and meta.js is spared by name because it is not in the set
    // of pieces.
    if (n != "meta.js" && fs::path(n).extension() == ".js" && !pieces.count(n)) {
      fs::remove(it->path(), ec);
    }
  }
  const std::string count = std::to_string(items.size());
  return WriteIfChanged(
      out / "index.html",
      Replace(std::string(SiteAsset("index.html")),
              {{"count", count + (items.size() == 1 ? " presentation" : " presentations")}}),
      written);
}

}  // namespace

// Both kinds of quote are escaped, so the result fits in an attribute as well as in text. Text
// must be escaped only once, as an ampersand is always replaced.
std::string HtmlEscape(const std::string& text) {
  // Valid UTF-8 kept; any other byte becomes U+FFFD.
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          if (c < 0x20 && c != '\n' && c != '\t') {
            out += "\xEF\xBF\xBD";
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) {
      // The last byte's six bits are left out because the limits are multiples of 64. E0 80 gives
      // 0, an overlong form, and ED A0 gives 0xD800, a surrogate; both are refused.
      const unsigned v = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6);
      ok = v >= 0x800 && !(v >= 0xD800 && v < 0xE000);
    }
    if (ok && len == 4) {
      // Two bytes are enough here, as both limits are multiples of 4096: F0 80 gives 0 and is
      // refused, and so is F4 90, which gives 0x110000.
      const unsigned v = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12);
      ok = v >= 0x10000 && v < 0x110000;
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so what follows is still examined: a lone C3 before "<" becomes
      // U+FFFD and then the escaped sign.
      ++i;
    }
  }
  return out;
}

// Gives a name fit for files and links that stays the same as long as the relative path does. A
// run of other bytes becomes one dash: "docs/My Talk.tlp" gives "docs-My-Talk-" and eight hex
// digits.
std::string SiteSlug(const std::string& relative) {
  std::string stem = relative;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".tlp") == 0)
    stem.resize(stem.size() - 4);
  std::string slug;
  for (const char c : stem) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = u < 0x80 && (std::isalnum(u) || c == '.' || c == '_' || c == '-');
    if (plain) {
      slug += c;
    } else if (slug.empty() || slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && (slug.front() == '-' || slug.front() == '.')) slug.erase(0, 1);
  // The slug is plain ASCII by now, so the cut cannot split a character. Trailing dashes are
  // stripped after it, since the cut may end on one.
  if (slug.size() > 60) slug.resize(60);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  Sha256 hash;
  // The hash takes the full path, not the shortened stem, so that "a b.tlp" and "a-b.tlp", which
  // both reduce to "a-b", still get different slugs.
  hash.Update(relative.data(), relative.size());
  return (slug.empty() ? std::string("item") : slug) + "-" + hash.Hex().substr(0, 8);
}

// Cuts to tenths rather than rounding: 75.25 seconds is 752 tenths, shown as "1:15.2". The small
// addition keeps a product just below a whole tenth from losing it. Negative values and NaN count
// as 0, which is why the test is written as a negation.
std::string ClockText(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  const auto tenths = static_cast<long long>(std::floor(seconds * 10 + 1e-6));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

// Failing to list the inputs or to write an output ends the run with kExitIo. An input that does
// not load gets a page saying so and does not stop the others, but the run then returns
// kExitBadPresentation.
int RunSite(const SiteOptions& options) {
  std::string base, why;
  std::vector<std::string> all;
  if (!ListBatchInputs(options.input, base, all, &why)) {
    Say("%s", why.c_str());
    return kExitIo;
  }
  const fs::path out(options.out);
  std::error_code ec;
  fs::create_directories(out / "items", ec);
  // Tests the outcome instead of the error code, so a directory that was there already is fine and
  // a plain file in its place is not.
  if (!fs::is_directory(out / "items", ec)) {
    Say("%s: cannot create directory", options.out.c_str());
    return kExitIo;
  }

  // The player: given, or the web build's beside the tool.
  std::string player = options.player;
  if (player.empty()) {
    // On Linux this link names the running program, so the player is found from where the tool
    // lies and not from the current directory. If neither place has it, player stays empty and the
    // pages do without.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    for (const fs::path& p : {self.parent_path() / "web" / "tolp-player.js",
                              self.parent_path() / ".." / "share" / "tolp" / "tolp-player.js"}) {
      if (fs::is_regular_file(p, ec)) {
        player = p.string();
        break;
      }
    }
  } else if (!fs::is_regular_file(player, ec)) {
    Say("%s: cannot read the player", player.c_str());
    return kExitIo;
  }

  // A site made inside its own input directory holds copies of the inputs: never inputs.
  const fs::path out_root = fs::weakly_canonical(out, ec);
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const std::string& relative) {
                             const fs::path p = fs::weakly_canonical(fs::path(base) / relative, ec);
                             // Compares whole path components: an input is dropped when all of the
                             // output's components begin its path. With output /a/out,
                             // /a/out/items/x.tlp goes while /a/outer/x.tlp stays.
                             const auto [o, q] = std::mismatch(out_root.begin(), out_root.end(),
                                                               p.begin(), p.end());
                             return !out_root.empty() && o == out_root.end();
                           }),
            all.end());

  std::vector<Item> items;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The shard number counts from 1: with 3 shards, shard 2 takes inputs 1, 4 and 7 of the
    // zero-based list. The shares fit together only if each run sees the same list.
    if (static_cast<int>(i % static_cast<std::size_t>(options.shards)) != options.shard - 1) {
      continue;
    }
    Item item;
    item.relative = all[i];
    item.slug = SiteSlug(all[i]);
    items.push_back(item);
  }

  // Each input whose facts are not those of its present content, looked at by a child process
  // of its own (a presentation's run holds process-wide state), up to -j at once.
  std::size_t analysed = 0, unchanged = 0, failed = 0, written = 0;
  struct Child {
    pid_t pid;
    std::size_t index;
    fs::path log;
  };
  std::vector<Child> running;
  // Collects one finished child and frees its place in running. Returns false when there is none
  // to collect, which also ends the final wait loop.
  const auto reap = [&](bool block) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, block ? 0 : WNOHANG);
    if (pid <= 0) return false;
    for (std::size_t c = 0; c < running.size(); ++c) {
      if (running[c].pid != pid) continue;
      Item& item = items[running[c].index];
      const fs::path folder = out / "items" / item.slug;
      // A file that does not load: the reason the child gave on its standard error.
      Json facts;
      // Only a failed load without a recorded reason needs the log.
      if (ReadFacts(folder / "facts.json", facts) && !facts.value("loaded", true) &&
          !facts.contains("error")) {
        std::vector<std::uint8_t> log;
        ReadWholeFile(running[c].log.string(), log, nullptr);
        std::string text(log.begin(), log.end());
        const std::string path = (fs::path(base) / item.relative).string();
        for (std::size_t at; (at = text.find(path)) != std::string::npos;) {
          text.replace(at, path.size(), item.relative);
        }
        const std::string prefix = "tolp site: " + item.relative + ": ";
        if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // Stored in facts.json and not only in memory, because a later run that finds the facts
        // current starts no child and has no log to read.
        facts["error"] = text;
        WriteFileAtomically((folder / "facts.json").string(), DumpJson(facts, 1) + "\n", nullptr);
      }
      fs::remove(running[c].log, ec);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(c));
      break;
    }
    return true;
  };
  // The process number keeps runs that write to the same output at once, such as shards, from
  // sharing log files.
  const fs::path logs = out / (".site-logs-" + std::to_string(::getpid()));
  fs::create_directories(logs, ec);
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    const fs::path in = fs::path(base) / item.relative;
    item.date = FileDate(in);
    std::string why;
    int hash_exit = 0;
    if (!HashFile(in.string(), item.sha256, item.size, why, hash_exit)) {
      Say("%s", why.c_str());
      // Without a digest, facts recorded with one do not count as current, so the item goes to a
      // child again.
      item.sha256.clear();
    }
    const fs::path folder = out / "items" / item.slug;
    if (FactsCurrent(item, folder)) {
      ++unchanged;
      continue;
    }
    // Starts from an empty folder, so pictures or a copy from earlier content cannot survive
    // beside the new facts.
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    while (static_cast<int>(running.size()) >= std::max(1, options.jobs)) reap(true);
    const fs::path log = logs / (std::to_string(i) + ".log");
    // The child inherits a copy of the stdio buffers and flushes its own before it ends; text
    // still waiting here would come out twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // From here on the child's standard error goes to its log, where the reap step looks for the
      // reason.
      if (!std::freopen(log.c_str(), "w", stderr)) ::_exit(kExitIo);
      const int code = AnalyseSiteItem(in.string(), item.relative, folder.string(),
                                       CopyName(item.relative), item.sha256, item.size);
      // _exit does not flush stdio, so the log would lose its buffered text without this. It also
      // skips the exit handlers the child inherited from the parent.
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(code);
    }
    if (pid < 0) {
      Say("%s: cannot start a process: %s", item.relative.c_str(), std::strerror(errno));
      fs::remove_all(logs, ec);
      return kExitIo;
    }
    running.push_back({pid, i, log});
    ++analysed;
  }
  // Pages are made only once no child is left, as they read the facts the children write.
  while (!running.empty() && reap(true)) {
  }
  fs::remove_all(logs, ec);

  // The pages, from the facts.
  const bool have_player = !player.empty();
  for (Item& item : items) {
    const fs::path folder = out / "items" / item.slug;
    // A child that died early may have left no usable facts; the item then still gets a page and
    // counts as failed.
    if (!ReadFacts(folder / "facts.json", item.facts)) {
      item.facts = Json{{"loaded", false}, {"error", "the file could not be looked at"}};
    }
    item.ok = item.facts.value("loaded", false);
    // Puts in place what ItemPage and Flags read without checking.
    for (const char* list : {"flashes", "warnings", "check"}) {
      if (!item.facts.contains(list) || !item.facts[list].is_array())
        item.facts[list] = Json::array();
    }
    if (!item.facts.contains("duration")) item.facts["duration"] = nullptr;
    // Facts that claim a load but hold no info cannot fill the page, so the item is treated as one
    // that does not load.
    if (item.ok && (!item.facts.contains("info") || !item.facts["info"].is_object())) {
      item.ok = false;
    }
    if (!item.ok) ++failed;
    if (!WriteIfChanged(out / "items" / (item.slug + ".html"), ItemPage(item, have_player),
                        written)) {
      return kExitIo;
    }
    // The index needs only these: a large collection's facts are not all kept in memory.
    item.flags = Flags(item);
    item.duration = Duration(item);
    item.facts = Json();
  }
  for (const char* asset : {"site.css", "index.js", "item.js"}) {
    if (!WriteIfChanged(out / "assets" / asset, std::string(SiteAsset(asset)), written)) {
      return kExitIo;
    }
  }
  if (have_player) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(player, bytes, &why)) {
      Say("%s: cannot read the player: %s", player.c_str(), why.c_str());
      return kExitIo;
    }
    if (!WriteIfChanged(out / "assets" / "tolp-player.js", std::string(bytes.begin(), bytes.end()),
                        written)) {
      return kExitIo;
    }
  } else {
    Warn("no tolp-player.js (give --player): the pages show the poster and the download only");
  }

  // A shard knows only its own share and would take the other shards' items for leftovers. The
  // closing run without shards finds their facts current, so it mainly has the index to write.
  if (options.shards == 1) {
    // Items of inputs that are gone: their folder (only a folder this command made, with its
    // facts.json) and page.
    std::set<std::string> slugs;
    for (const Item& item : items) slugs.insert(item.slug);
    std::vector<fs::path> gone;
    for (auto it = fs::directory_iterator(out / "items", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      const fs::path p = it->path();
      if (it->is_directory() && !slugs.count(p.filename().string()) &&
          fs::exists(p / "facts.json")) {
        // Collected first and removed after the loop, so the directory does not change while it is
        // being read.
        gone.push_back(p);
      }
    }
    for (const fs::path& p : gone) {
      fs::remove(out / "items" / (p.filename().string() + ".html"), ec);
      fs::remove_all(p, ec);
    }
    if (!WriteIndex(out, items, written)) return kExitIo;
  }
  Say("%zu input%s: %zu looked at, %zu unchanged since the last run, %zu do not load; %zu "
      "file%s written%s",
      items.size(), items.size() == 1 ? "" : "s", analysed, unchanged, failed, written,
      written == 1 ? "" : "s",
      options.shards == 1 ? "; index.html" : " (the index: run once without --shard)");
  return failed == 0 ? kExitOk : kExitBadPresentation;
}

}  // namespace tolp::tool
