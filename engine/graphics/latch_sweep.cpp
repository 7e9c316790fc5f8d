// One pass over an archive's codes for the latch loads of all its images.
//
// The codes an image's decoding reads depend only on the bytes, never on the latches or the
// position: from a given code start every image reads the same codes to the same end. So the
// images are followed together, the one furthest behind first; when one reaches the code start
// where another stands, the two go on as one. Each image keeps the loads of its own stretch; the
// stretch after a meeting is shared, and its loads come later and win.
#include "engine/graphics/latch_sweep.h"

#include <functional>
#include <queue>
#include <utility>

namespace tolp::graphics {
namespace {

struct Stretch {
  LatchLoads loads;
  int next = -1;  // the shared stretch this one ran into, or -1
};

// Follows one code at `pos`, recording its latch loads. False when the image ends: the end
// code, or the data running out (the loads made before that stand, as in the decoder).
bool FollowCode(const std::uint8_t* data, std::size_t end, std::size_t& pos, LatchLoads& loads) {
  const std::uint8_t c = data[pos++];
  const unsigned low = c & 15u;
  const unsigned mask = c >> 4;
  // n loads of the latches of `m`, in order; false when the data runs out first.
  auto load = [&](unsigned m, std::size_t n) {
    unsigned latches[4];
    unsigned k = 0;
    for (unsigned i = 0; i < 4; ++i) {
      if (m & (1u << i)) latches[k++] = i;
    }
    const std::size_t total = n * k;
    const std::size_t available = end - pos;
    const std::size_t done = total <= available ? total : available;
    // The last byte loaded into each latch: latch j of the group takes bytes j, j + k, ...
    for (unsigned j = 0; j < k && j < done; ++j) {
      const std::size_t last = j + (done - 1 - j) / k * k;
      loads.value[latches[j]] = data[pos + last];
      loads.loaded[latches[j]] = true;
    }
    pos += done;
    return done == total;
  };
  if ((low & 1u) == 0) {  // skip: one more byte
    if (pos >= end) return false;
    ++pos;
    return true;
  }
  if ((low & 3u) == 1) return true;  // run
  if (low == 3) return load(mask == 0 ? 1u : mask, 1);
  if (low == 7 || low == 11) {
    std::size_t n = 2;
    if (low == 7) {
      if (pos >= end) return false;
      n = data[pos++] + 2u;
    }
    if (mask == 0) return load(1u, 1);
    return load(mask, n);
  }
  if (c == 0x0F) return false;
  if (c == 0x2F) {
    if (pos >= end) return false;
    ++pos;
  }
  return true;  // 0x1F and 0x3F to 0xFF read nothing more
}

}  // namespace

std::vector<LatchLoads> FollowLatchLoads(const std::uint8_t* chunk, std::size_t length,
                                         const std::vector<std::size_t>& starts,
                                         std::uint64_t* codes_followed) {
  std::vector<Stretch> stretches(starts.size());
  stretches.reserve(2 * starts.size());
  // Images being followed, the one furthest behind on top: (position, stretch).
  using Cursor = std::pair<std::size_t, int>;
  std::priority_queue<Cursor, std::vector<Cursor>, std::greater<Cursor>> behind;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] < length) behind.push({starts[i], static_cast<int>(i)});
  }
  std::uint64_t codes = 0;
  while (!behind.empty()) {
    auto [pos, stretch] = behind.top();
    behind.pop();
    // Images standing at the same code start read the same codes from here on.
    if (!behind.empty() && behind.top().first == pos) {
      const int shared = static_cast<int>(stretches.size());
      stretches.emplace_back();
      stretches[static_cast<std::size_t>(stretch)].next = shared;
      while (!behind.empty() && behind.top().first == pos) {
        stretches[static_cast<std::size_t>(behind.top().second)].next = shared;
        behind.pop();
      }
      stretch = shared;
    }
    // On until this image passes the next one behind it, or ends.
    const std::size_t until = behind.empty() ? length : behind.top().first;
    LatchLoads& loads = stretches[static_cast<std::size_t>(stretch)].loads;
    bool going = true;
    while (going && pos < length && pos < until) {
      going = FollowCode(chunk, length, pos, loads);
      ++codes;
    }
    if (going && pos < length) behind.push({pos, stretch});
  }
  if (codes_followed) *codes_followed += codes;

  // Each image's loads: its own stretch, then each shared stretch after it (later loads win).
  std::vector<LatchLoads> result(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    for (int s = static_cast<int>(i); s >= 0; s = stretches[static_cast<std::size_t>(s)].next) {
      const LatchLoads& loads = stretches[static_cast<std::size_t>(s)].loads;
      for (int l = 0; l < 4; ++l) {
        if (loads.loaded[l]) {
          result[i].value[l] = loads.value[l];
          result[i].loaded[l] = true;
        }
      }
    }
  }
  return result;
}

}  // namespace tolp::graphics
