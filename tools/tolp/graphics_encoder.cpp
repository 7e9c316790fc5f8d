// The image encoder: finds a short code stream that paints exactly the image's groups.
//
// The decoder paints 8-pixel groups down a column of the canvas (each write moves the position
// one row down, two when interlaced), so the encoder works column by column, from the leftmost
// 8-pixel column of the image to the rightmost. Within a column, every stretch of painted groups
// between transparent ones is encoded by a shortest-path search over the codes that paint
// (runs with the current latches, one, two or up to 257 writes that load chosen planes); the
// search knows that after a write the latches hold that group's planes. Transparent groups are
// never written (the canvas starts as 255 for every image): a skip steps over them. For each
// column the encoder also tries the interlaced form (even rows, then odd rows) and, for two
// equal neighbouring columns, double-group steps, and keeps whichever is shortest.
//
// A skip wraps the position to 15 bits, so groups at position 32768 and beyond (from row 409
// on) can only be reached by writing down the column. A transparent stretch above painted
// groups down there is stepped over with one interlaced write (two rows) when it is one row
// high; higher stretches cannot be reproduced and are reported.
#include "tools/tolp/graphics_encoder.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <optional>

namespace tolp::tool {
namespace {

constexpr int kCanvasGroups = 80;
constexpr int kCanvasRows = 480;
constexpr int kSkipReach = 0x7FFF;  // the largest position a skip can set
constexpr int kMaxRun = 63;
constexpr int kMaxMulti = 257;
constexpr std::int64_t kTransparentCell = -1;

/// A group's four plane bytes, plane i in bits 8i to 8i + 7.
using Value = std::uint32_t;

int DiffMask(Value a, Value b) {
  const Value x = a ^ b;
  int m = 0;
  for (int i = 0; i < 4; ++i) {
    if ((x >> (8 * i)) & 0xFFu) m |= 1 << i;
  }
  return m;
}

int Planes(int mask) { return std::popcount(static_cast<unsigned>(mask)); }

Value LatchValue(const PlaneLatches& l) {
  return Value(l[0]) | Value(l[1]) << 8 | Value(l[2]) << 16 | Value(l[3]) << 24;
}

/// The decoder's position, interlace flag and latches as the codes written so far leave them.
struct CodeState {
  int pos = 0;
  int interlace = 0;
  Value latch = 0;
};

/// Appends codes and keeps CodeState exactly as the decoder would.
class Writer {
 public:
  explicit Writer(const CodeState& s) : st(s) {}

  CodeState st;
  std::vector<std::uint8_t> bytes;
  EncodeStats stats;

  int Step() const { return st.interlace ? 2 * kCanvasGroups : kCanvasGroups; }

  void Skip(int target) {
    if (st.pos == target) return;
    const int delta = (target - st.pos) & kSkipReach;
    bytes.push_back(static_cast<std::uint8_t>((delta >> 8) * 2));
    bytes.push_back(static_cast<std::uint8_t>(delta & 0xFF));
    st.pos = target;
    ++stats.skips;
  }
  void SetInterlace(int on) {
    if (st.interlace == on) return;
    bytes.push_back(0x1F);
    st.interlace = on;
    ++stats.interlace_toggles;
  }
  void Run(int n) {
    while (n > 0) {
      const int k = std::min(n, kMaxRun);
      bytes.push_back(static_cast<std::uint8_t>(k * 4 + 1));
      st.pos += k * Step();
      n -= k;
      ++stats.runs;
    }
  }
  void LoadPlanes(Value v, int mask) {
    for (int i = 0; i < 4; ++i) {
      if (mask & (1 << i)) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  }
  /// One write of value v, loading only the planes that differ.
  void Single(Value v) {
    const int m = DiffMask(st.latch, v);
    if (m == 0) {
      Run(1);
      return;
    }
    SingleMasked(m, v);
  }
  void SingleMasked(int m, Value v) {
    bytes.push_back(static_cast<std::uint8_t>(m << 4 | 0x3));
    LoadPlanes(v, m);
    st.latch = v;
    st.pos += Step();
    ++stats.loads;
  }
  void Pair(int m, Value a, Value b) {
    bytes.push_back(static_cast<std::uint8_t>(m << 4 | 0xB));
    LoadPlanes(a, m);
    LoadPlanes(b, m);
    st.latch = b;
    st.pos += 2 * Step();
    ++stats.loads;
  }
  void Multi(int m, const Value* v, int n) {
    bytes.push_back(static_cast<std::uint8_t>(m << 4 | 0x7));
    bytes.push_back(static_cast<std::uint8_t>(n - 2));
    for (int i = 0; i < n; ++i) LoadPlanes(v[i], m);
    st.latch = v[n - 1];
    st.pos += n * Step();
    ++stats.loads;
  }
  /// n double-group steps with the current latches (interlace off).
  void Double(int n) {
    while (n > 0) {
      const int k = std::min(n, kMaxRun);
      bytes.push_back(0x2F);
      bytes.push_back(static_cast<std::uint8_t>(k * 4));
      st.pos += k * Step();
      n -= k;
      ++stats.double_steps;
    }
  }
  void Append(const Writer& other) {
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    st = other.st;
    stats.skips += other.stats.skips;
    stats.runs += other.stats.runs;
    stats.loads += other.stats.loads;
    stats.double_steps += other.stats.double_steps;
    stats.interlace_toggles += other.stats.interlace_toggles;
  }
};

/// Shortest codes for writing values v[0..n) one after another down from the current position.
void EncodeValues(Writer& w, const Value* v, int n) {
  if (n <= 0) return;
  enum Kind : std::uint8_t { kRun, kSingle, kPair, kMulti };
  struct Back {
    int from = 0;
    Kind kind = kRun;
    std::uint8_t mask = 0;
  };
  std::vector<int> cost(static_cast<std::size_t>(n) + 1, INT_MAX);
  std::vector<Back> back(static_cast<std::size_t>(n) + 1);
  cost[0] = 0;
  const Value entry = w.st.latch;
  auto relax = [&](int to, int c, int from, Kind kind, int mask) {
    if (c < cost[to]) {
      cost[to] = c;
      back[to] = Back{from, kind, static_cast<std::uint8_t>(mask)};
    }
  };
  for (int i = 0; i < n; ++i) {
    if (cost[i] == INT_MAX) continue;
    const int base = cost[i];
    const Value prev = i ? v[i - 1] : entry;
    for (int k = 1; k <= kMaxRun && i + k <= n && v[i + k - 1] == prev; ++k) {
      relax(i + k, base + 1, i, kRun, 0);
    }
    // Codes that load start only where the value changes: where it does not, a run of one
    // followed by the load is never longer.
    const int m1 = DiffMask(prev, v[i]);
    if (m1 == 0) continue;
    relax(i + 1, base + 1 + Planes(m1), i, kSingle, m1);
    if (i + 1 < n) {
      int m = m1 | DiffMask(v[i], v[i + 1]);
      if (m) relax(i + 2, base + 1 + 2 * Planes(m), i, kPair, m);
      for (int k = 3; k <= kMaxMulti && i + k <= n; ++k) {
        m |= DiffMask(v[i + k - 2], v[i + k - 1]);
        if (m) relax(i + k, base + 2 + k * Planes(m), i, kMulti, m);
      }
    }
  }
  std::vector<Back> path;
  for (int at = n; at > 0; at = back[at].from) {
    Back b = back[at];
    path.push_back(b);
    path.back().from = at;  // reuse: the end of this step
  }
  std::reverse(path.begin(), path.end());
  int at = 0;
  for (const Back& b : path) {
    const int end = b.from;
    switch (b.kind) {
      case kRun:
        w.Run(end - at);
        break;
      case kSingle:
        w.SingleMasked(b.mask, v[at]);
        break;
      case kPair:
        w.Pair(b.mask, v[at], v[at + 1]);
        break;
      case kMulti:
        w.Multi(b.mask, v + at, end - at);
        break;
    }
    at = end;
  }
}

/// One 8-pixel column of the image: a cell per row from top to bottom.
struct Column {
  int group = 0;  // canvas column
  int top = 0;
  int bottom = 0;
  std::vector<std::int64_t> cells;  // kTransparentCell or a Value
  bool empty = true;                // every cell transparent

  bool Painted(int row) const { return cells[static_cast<std::size_t>(row - top)] >= 0; }
  Value At(int row) const { return static_cast<Value>(cells[static_cast<std::size_t>(row - top)]); }
};

int LowestUnreachableRow(int g) { return (kSkipReach - g) / kCanvasGroups + 1; }

struct Segment {
  int start = 0;  // canvas row
  std::vector<Value> values;
};

std::vector<Segment> Segments(const Column& col, int first_row, int step) {
  std::vector<Segment> out;
  bool open = false;
  for (int r = first_row; r <= col.bottom; r += step) {
    if (col.Painted(r)) {
      if (!open) out.push_back(Segment{r, {}});
      out.back().values.push_back(col.At(r));
      open = true;
    } else {
      open = false;
    }
  }
  return out;
}

std::string GapError(const Column& col, int from, int to) {
  return "the transparent groups of pixel columns " + std::to_string(col.group * 8) + " to " +
         std::to_string(col.group * 8 + 7) + ", rows " + std::to_string(from) + " to " +
         std::to_string(to) + ", lie above painted groups from row " +
         std::to_string(LowestUnreachableRow(col.group)) +
         " on, where the code stream can step over at most one transparent row";
}

/// The column with one write per row (interlace off), reaching groups beyond the skip's reach by
/// writing down the column.
bool EncodeColumnNormal(Writer& w, const Column& col, std::string* error) {
  w.SetInterlace(0);
  const int g = col.group;
  const int unreachable = LowestUnreachableRow(g);
  const std::vector<Segment> segs = Segments(col, col.top, 1);
  for (std::size_t j = 0; j < segs.size(); ++j) {
    const Segment& s = segs[j];
    const int target = s.start * kCanvasGroups + g;
    if (w.st.pos != target) {
      if (target <= kSkipReach) {
        w.Skip(target);
      } else if (j == 0 && s.start - col.top <= 1) {
        // Walk down through the rows above the image (outside its rectangle, free to paint).
        const int above = s.start == col.top ? s.start : col.top - 1;
        const int from = std::min(unreachable - 1, above);
        w.Skip(from * kCanvasGroups + g);
        w.Run(above - from);
        if (s.start != col.top) {  // one transparent row at the top: step over it
          w.SetInterlace(1);
          w.Run(1);
          w.SetInterlace(0);
        }
      } else {
        if (error) {
          const int gap_from =
              j == 0 ? col.top : segs[j - 1].start + int(segs[j - 1].values.size());
          *error = GapError(col, gap_from, s.start - 1);
        }
        return false;
      }
    }
    const int n = static_cast<int>(s.values.size());
    const bool hop = j + 1 < segs.size() && segs[j + 1].start * kCanvasGroups + g > kSkipReach &&
                     segs[j + 1].start - (s.start + n) == 1;
    if (hop) {
      EncodeValues(w, s.values.data(), n - 1);
      w.SetInterlace(1);
      w.Single(s.values[static_cast<std::size_t>(n - 1)]);
      w.SetInterlace(0);
    } else {
      EncodeValues(w, s.values.data(), n);
    }
  }
  return true;
}

/// The column as two interlaced passes, even rows of the image and then odd rows.
bool EncodeColumnInterlaced(Writer& w, const Column& col) {
  w.SetInterlace(1);
  for (int first = col.top; first <= std::min(col.top + 1, col.bottom); ++first) {
    for (const Segment& s : Segments(col, first, 2)) {
      const int target = s.start * kCanvasGroups + col.group;
      if (w.st.pos != target) {
        if (target > kSkipReach) return false;
        w.Skip(target);
      }
      EncodeValues(w, s.values.data(), static_cast<int>(s.values.size()));
    }
  }
  return true;
}

/// Two equal neighbouring columns painted together with double-group steps.
bool EncodeColumnPair(Writer& w, const Column& col) {
  w.SetInterlace(0);
  const int g = col.group;
  for (const Segment& s : Segments(col, col.top, 1)) {
    const int n = static_cast<int>(s.values.size());
    for (int i = 0; i < n;) {
      const int row = s.start + i;
      const Value v = s.values[static_cast<std::size_t>(i)];
      int len = 1;
      while (i + len < n && s.values[static_cast<std::size_t>(i + len)] == v) ++len;
      const int target = row * kCanvasGroups + g;
      if (w.st.pos != target) {
        if (target > kSkipReach) return false;
        w.Skip(target);
      }
      if (w.st.latch == v) {
        w.Double(len);
      } else {
        // Load the latches with a write of the left group, paint its neighbour, come back.
        if (target + 1 > kSkipReach || target + kCanvasGroups > kSkipReach) return false;
        w.Single(v);
        w.Skip(target + 1);
        w.Run(1);
        w.Skip(target + kCanvasGroups);
        w.Double(len - 1);
      }
      i += len;
    }
  }
  return true;
}

/// The shortest single-column form from the current state, or nothing with the reason.
std::optional<Writer> BestColumn(const CodeState& st, const Column& col, std::string* error) {
  std::optional<Writer> best;
  Writer normal(st);
  if (EncodeColumnNormal(normal, col, error)) best = std::move(normal);
  Writer inter(st);
  if (EncodeColumnInterlaced(inter, col) && (!best || inter.bytes.size() < best->bytes.size())) {
    best = std::move(inter);
  }
  return best;
}

}  // namespace

bool EncodeImage(const ImageToEncode& image, PlaneLatches& latches, std::vector<std::uint8_t>& out,
                 std::string* error, EncodeStats* stats) {
  out.clear();
  auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  if (image.width <= 0 || image.height <= 0) return fail("the image is empty");
  if (image.width % 8 != 0) {
    return fail("its width of " + std::to_string(image.width) + " pixels is not a multiple of 8");
  }
  const int groups = image.width / 8;
  if (image.column < 0 || image.row < 0 || image.column + groups > kCanvasGroups ||
      image.row + image.height > kCanvasRows) {
    return fail("placed at column " + std::to_string(image.column) + ", row " +
                std::to_string(image.row) + " its " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " pixels reach outside the 640 x 480 canvas");
  }

  // Gather the columns of plane bytes, checking that transparency comes in whole groups.
  std::vector<Column> columns(static_cast<std::size_t>(groups));
  for (int gi = 0; gi < groups; ++gi) {
    Column& col = columns[static_cast<std::size_t>(gi)];
    col.group = image.column + gi;
    col.top = image.row;
    col.bottom = image.row + image.height - 1;
    col.cells.resize(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
      const std::uint8_t* p = image.pixels + static_cast<std::size_t>(y) * image.width + gi * 8;
      int transparent = 0;
      Value v = 0;
      for (int x = 0; x < 8; ++x) {
        if (p[x] == kEncoderTransparent) {
          ++transparent;
          continue;
        }
        if (p[x] > 15) {
          return fail("pixel (" + std::to_string(gi * 8 + x) + ", " + std::to_string(y) +
                      ") has colour index " + std::to_string(p[x]) + ", above 15");
        }
        for (int plane = 0; plane < 4; ++plane) {
          if (p[x] & (1 << plane)) v |= Value(1) << (8 * plane + 7 - x);
        }
      }
      if (transparent != 0 && transparent != 8) {
        return fail("pixels " + std::to_string(gi * 8) + " to " + std::to_string(gi * 8 + 7) +
                    " of row " + std::to_string(y) +
                    " are partly transparent; transparency must fill whole 8-pixel groups");
      }
      col.cells[static_cast<std::size_t>(y)] = transparent ? kTransparentCell : std::int64_t(v);
      if (!transparent) col.empty = false;
    }
  }

  CodeState start;
  start.latch = LatchValue(latches);
  Writer w(start);
  for (int gi = 0; gi < groups;) {
    const Column& col = columns[static_cast<std::size_t>(gi)];
    if (col.empty) {
      ++gi;
      continue;
    }
    std::string reason;
    std::optional<Writer> best = BestColumn(w.st, col, &reason);
    if (!best) return fail(reason);
    if (gi + 1 < groups && col.cells == columns[static_cast<std::size_t>(gi + 1)].cells) {
      Writer pair(w.st);
      if (EncodeColumnPair(pair, col)) {
        std::optional<Writer> next =
            BestColumn(best->st, columns[static_cast<std::size_t>(gi + 1)], &reason);
        if (next && pair.bytes.size() < best->bytes.size() + next->bytes.size()) {
          w.Append(pair);
          gi += 2;
          continue;
        }
      }
    }
    w.Append(*best);
    ++gi;
  }
  w.bytes.push_back(0x0F);
  out = std::move(w.bytes);
  for (int i = 0; i < 4; ++i)
    latches[static_cast<std::size_t>(i)] = std::uint8_t(w.st.latch >> (8 * i));
  if (stats) *stats = w.stats;
  return true;
}

}  // namespace tolp::tool
