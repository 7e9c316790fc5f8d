// zlib streams of deflate blocks: the compressor (hash-chain LZ77, per-block Huffman codes) and a
// strict inflater.
#include "engine/kernel/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace tolp::kernel {
namespace {

// ---- What both sides share: the deflate format's tables.

constexpr int kLengthCodes = 29;  // symbols 257..285
constexpr int kDistanceCodes = 30;
constexpr int kLiteralSymbols = 286;  // 0..255, end of block, the length codes
constexpr int kEndOfBlock = 256;
constexpr int kMaxBits = 15;
constexpr int kMaxCodeLengthBits = 7;
// A power of two, so that masking a position with kWindow - 1 gives its slot in the ring of chain
// links.
constexpr std::size_t kWindow = 32768;

constexpr std::array<std::uint16_t, kLengthCodes> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, kLengthCodes> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, kDistanceCodes> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, kDistanceCodes> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code lengths of its code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Takes symbols 0 to 287. The last two stand for nothing but complete the code: 152 codes of 8
// bits, 112 of 9 and 24 of 7 use up the code space exactly.
std::uint8_t FixedLiteralLength(int symbol) {
  return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}

// ---- Compressing.

constexpr int kHashBits = 15;
constexpr int kMinMatch = 4;  // the hash covers four bytes
constexpr int kMaxMatch = 258;
constexpr int kMaxChain = 8;
constexpr int kNiceMatch = 64;
constexpr std::size_t kGoodMatch = 16;  // a match this long shortens the search
constexpr std::size_t kInsertAll = 16;  // longer matches put only their ends into the chains
constexpr std::size_t kBlockTokens = 1u << 15;

// Copying with memcpy makes the read valid at an unaligned address; four bytes must be readable at
// `p`. The value depends on the machine's byte order, which does no harm because it serves just
// for hashing and for comparing with another such value.
std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Multiplies modulo 2^32 and keeps the top 15 bits, an index below 32768 into the table of chain
// heads. Different bytes can share a hash, so the search still compares the bytes themselves.
std::uint32_t Hash(const std::uint8_t* p) { return (Load32(p) * 2654435761u) >> (32 - kHashBits); }

// How many of the bytes at `a` and `b` agree, up to `limit`.
std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= limit) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      // On a little-endian machine the lowest differing bit lies in the first differing byte: an
      // XOR of 0x01000000 has 24 trailing zeros, so 3 more bytes agree.
      if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
      n += 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// From 11 up, each doubling of length - 3 is split into four codes, picked by the two bits below
// the top one. Length 14 gives v = 11, n = 3 and code 8 + 1 = 9, whose base is 13. Length 258 has
// its own code without extra bits, so it must be caught before the formula, which would give 27.
int LengthCode(std::size_t length) {  // 3..258 -> 0..28
  if (length == 258) return 28;
  const auto v = static_cast<std::uint32_t>(length - 3);
  if (v < 8) return static_cast<int>(v);
  const int n = std::bit_width(v) - 1;
  return 4 * (n - 1) + static_cast<int>((v >> (n - 2)) & 3);
}

// Two codes for each doubling of distance - 1, picked by the bit below the top one. Distance 100
// gives v = 99, n = 6 and code 12 + 1 = 13, whose base is 97.
int DistanceCode(std::size_t distance) {  // 1..32768 -> 0..29
  const auto v = static_cast<std::uint32_t>(distance - 1);
  if (v < 4) return static_cast<int>(v);
  const int n = std::bit_width(v) - 1;
  return 2 * n + static_cast<int>((v >> (n - 1)) & 1);
}

// Packs bits into bytes, the first bit written lowest. Fewer than 32 bits are pending between
// calls, so a Put of up to 32 bits fits the 64-bit accumulator. The bits given must have nothing
// set above `count`, or they would spoil what follows. Writing through bytes() keeps the order
// right just after Align, when nothing is pending.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void Put(std::uint32_t bits, int count) {
    acc_ |= std::uint64_t{bits} << count_;
    count_ += count;
    if (count_ >= 32) {
      const auto word = static_cast<std::uint32_t>(acc_);
      out_.push_back(static_cast<std::uint8_t>(word));
      out_.push_back(static_cast<std::uint8_t>(word >> 8));
      out_.push_back(static_cast<std::uint8_t>(word >> 16));
      out_.push_back(static_cast<std::uint8_t>(word >> 24));
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  // To the next byte boundary, with zero bits.
  void Align() {
    while (count_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      count_ = count_ > 8 ? count_ - 8 : 0;
    }
    acc_ = 0;
  }
  std::vector<std::uint8_t>& bytes() { return out_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

// Huffman code lengths for `freq` no longer than `limit` bits. A code has at least two symbols
// (a lone symbol gets a partner of the same length), so that every code is complete.
void BuildLengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
  std::fill(lengths, lengths + n, std::uint8_t{0});
  std::vector<std::pair<std::uint32_t, int>> leaves;
  for (int i = 0; i < n; ++i)
    if (freq[i] != 0) leaves.emplace_back(freq[i], i);
  // With one symbol used, its partner is symbol 0, or symbol 1 when the used one is 0. With none
  // used, symbols 0 and 1 get one bit each; a block without matches gets its distance code this
  // way.
  if (leaves.size() < 2) {
    const int used = leaves.empty() ? 0 : leaves[0].second;
    lengths[used] = 1;
    lengths[used == 0 ? 1 : 0] = 1;
    return;
  }
  // Sorting by frequency and then by symbol makes the result depend on the frequencies alone, and
  // the same order serves again when the lengths are handed out.
  std::sort(leaves.begin(), leaves.end());
  const std::size_t m = leaves.size();
  // Two queues: the leaves in order of weight, and the inner nodes as they are made (also in
  // order of weight).
  std::vector<std::uint64_t> weight(2 * m - 1);
  // Slots 0 to m - 1 are the leaves, the rest the inner nodes in order of creation, with the root
  // last at 2m - 2.
  std::vector<std::uint32_t> parent(2 * m - 1);
  for (std::size_t i = 0; i < m; ++i) weight[i] = leaves[i].first;
  std::size_t leaf = 0;
  std::size_t inner = m;
  for (std::size_t next = m; next < 2 * m - 1; ++next) {
    std::uint64_t sum = 0;
    for (int k = 0; k < 2; ++k) {
      std::size_t pick;
      // Takes the lighter of the two queue fronts, the leaf on a tie. `inner >= next` means that
      // no finished inner node is waiting, so weight[inner] must not be looked at yet.
      if (leaf < m && (inner >= next || weight[leaf] <= weight[inner])) {
        pick = leaf++;
      } else {
        pick = inner++;
      }
      parent[pick] = static_cast<std::uint32_t>(next);
      sum += weight[pick];
    }
    weight[next] = sum;
  }
  std::vector<std::uint8_t> depth(2 * m - 1, 0);
  std::array<std::uint32_t, 64> count{};
  // A parent has a higher index than its children, so walking down from just below the root finds
  // each parent's depth already set. The cap of 63 keeps the depth inside `count`.
  for (std::size_t i = 2 * m - 2; i-- > 0;) {
    depth[i] = static_cast<std::uint8_t>(std::min(depth[parent[i]] + 1, 63));
    if (i < m) ++count[depth[i]];
  }
  // Too long codes are cut to `limit`, then codes at shorter lengths split until the code is
  // complete again.
  for (int i = limit + 1; i < 64; ++i) {
    count[static_cast<std::size_t>(limit)] += count[static_cast<std::size_t>(i)];
    count[static_cast<std::size_t>(i)] = 0;
  }
  // The code space used, in units of one code of `limit` bits: a code of length i takes 2^(limit -
  // i) units, and a complete code takes 2^limit.
  std::uint64_t total = 0;
  for (int i = limit; i > 0; --i)
    total += std::uint64_t{count[static_cast<std::size_t>(i)]} << (limit - i);
  // Each round frees one unit: a code of `limit` bits is dropped, and a shorter one is replaced by
  // two that are one bit longer, which keeps the number of symbols. Frequencies 1, 1, 2, 4 with a
  // limit of 2 have depths 3, 3, 2, 1; the cut leaves three codes of 2 bits and one of 1 bit,
  // total 5, and one round makes that four codes of 2 bits, total 4.
  while (total > (std::uint64_t{1} << limit)) {
    --count[static_cast<std::size_t>(limit)];
    for (int i = limit - 1; i > 0; --i) {
      if (count[static_cast<std::size_t>(i)] != 0) {
        --count[static_cast<std::size_t>(i)];
        count[static_cast<std::size_t>(i) + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The rarest symbols get the longest codes.
  std::size_t at = 0;
  for (int len = limit; len > 0; --len)
    for (std::uint32_t k = 0; k < count[static_cast<std::size_t>(len)]; ++k)
      lengths[leaves[at++].second] = static_cast<std::uint8_t>(len);
}

// Canonical codes for `lengths`, bit-reversed for writing least significant bit first.
void BuildCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  // Lengths 2, 1, 3, 3 give first codes 0, 10 and 110 for the lengths 1, 2 and 3, so the symbols
  // get 10, 0, 110 and 111. Codes of one length are handed out in symbol order, which lets a
  // decoder rebuild them from the lengths alone.
  std::array<std::uint16_t, kMaxBits + 2> count{};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  std::array<std::uint16_t, kMaxBits + 2> next{};
  std::uint32_t code = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    code = (code + count[static_cast<std::size_t>(len) - 1]) << 1;
    next[static_cast<std::size_t>(len)] = static_cast<std::uint16_t>(code);
  }
  for (int i = 0; i < n; ++i) {
    const int len = lengths[i];
    if (len == 0) {
      codes[i] = 0;
      continue;
    }
    std::uint32_t c = next[static_cast<std::size_t>(len)]++;
    // BitWriter sends the lowest bit first, while a decoder needs a Huffman code's top bit first,
    // so 110 is stored as 011.
    std::uint32_t reversed = 0;
    for (int b = 0; b < len; ++b) {
      reversed = reversed << 1 | (c & 1);
      c >>= 1;
    }
    codes[i] = static_cast<std::uint16_t>(reversed);
  }
}

// A match is (1 << 31 | length << 15 | distance); anything else is a literal byte.
constexpr std::uint32_t kMatchFlag = 1u << 31;

// The tokens gathered for one block, with their symbol counts kept in step as tokens are added.
// The end-of-block symbol is counted when the block is written. The input range is kept as well,
// so that the block can be stored raw if coding does not pay.
struct Block {
  std::vector<std::uint32_t> tokens;
  std::array<std::uint32_t, kLiteralSymbols> literal_freq{};
  std::array<std::uint32_t, kDistanceCodes> distance_freq{};
  std::size_t begin = 0;  // the input bytes the block covers
  std::size_t end = 0;
};

// One item of a dynamic block's code lengths: a symbol of the code-length code and its extra
// bits.
struct LengthItem {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// Symbols 0 to 15 are plain lengths, 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10
// zeros and 18 gives 11 to 138 zeros. 140 zeros become {18, 127} and two plain zeros; eight fives
// become {5, 0}, {16, 3} and {5, 0}.
void RunLengths(const std::uint8_t* lengths, int n, std::vector<LengthItem>& items) {
  for (int i = 0; i < n;) {
    const std::uint8_t value = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const int part = std::min(run, 138);
        items.push_back({18, static_cast<std::uint8_t>(part - 11)});
        run -= part;
      }
      if (run >= 3) {
        items.push_back({17, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      // The value itself has to come first, because symbol 16 repeats what stands before it.
      items.push_back({value, 0});
      --run;
      while (run >= 3) {
        const int part = std::min(run, 6);
        items.push_back({16, static_cast<std::uint8_t>(part - 3)});
        run -= part;
      }
    }
    for (; run > 0; --run) items.push_back({value, 0});
  }
}

int ExtraBitsOfLengthItem(std::uint8_t symbol) {
  return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}

// Splits the range into parts of at most 65535 bytes, the most that the 16-bit length field can
// state. The body runs at least once, so an empty range still yields a block.
void WriteStored(BitWriter& bits, std::span<const std::uint8_t> in, std::size_t begin,
                 std::size_t end, bool last) {
  do {
    const std::size_t part = std::min<std::size_t>(end - begin, 65535);
    // Just the last part of the stream's last block carries the final mark; set on an earlier
    // part, it would make a reader stop there. The two type bits above it are 0 for a stored
    // block.
    const bool final_part = last && begin + part == end;
    bits.Put(final_part ? 1 : 0, 3);
    bits.Align();
    auto& out = bits.bytes();
    out.push_back(static_cast<std::uint8_t>(part));
    out.push_back(static_cast<std::uint8_t>(part >> 8));
    out.push_back(static_cast<std::uint8_t>(~part));
    out.push_back(static_cast<std::uint8_t>(~part >> 8));
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(begin),
               in.begin() + static_cast<std::ptrdiff_t>(begin + part));
    begin += part;
  } while (begin < end);
}

// Replays the tokens with the given codes. A match is its length code, the length's extra bits,
// its distance code and the distance's extra bits, in that order. Length 14 at distance 100 is
// sent as symbol 266 with 1 in one extra bit, then distance code 13 with 3 in five extra bits.
void WriteTokens(BitWriter& bits, const Block& block, const std::uint8_t* literal_lengths,
                 const std::uint16_t* literal_codes, const std::uint8_t* distance_lengths,
                 const std::uint16_t* distance_codes) {
  for (const std::uint32_t token : block.tokens) {
    if ((token & kMatchFlag) == 0) {
      bits.Put(literal_codes[token], literal_lengths[token]);
      continue;
    }
    const std::size_t length = (token >> 15) & 0x1FF;
    const std::size_t distance = token & 0x7FFF;
    const int lc = LengthCode(length);
    bits.Put(literal_codes[257 + lc], literal_lengths[257 + lc]);
    if (kLengthExtra[static_cast<std::size_t>(lc)] != 0)
      bits.Put(static_cast<std::uint32_t>(length - kLengthBase[static_cast<std::size_t>(lc)]),
               kLengthExtra[static_cast<std::size_t>(lc)]);
    const int dc = DistanceCode(distance);
    bits.Put(distance_codes[dc], distance_lengths[dc]);
    if (kDistanceExtra[static_cast<std::size_t>(dc)] != 0)
      bits.Put(static_cast<std::uint32_t>(distance - kDistanceBase[static_cast<std::size_t>(dc)]),
               kDistanceExtra[static_cast<std::size_t>(dc)]);
  }
  bits.Put(literal_codes[kEndOfBlock], literal_lengths[kEndOfBlock]);
}

// Works out the size of the block in all three forms before writing any of it, then writes the
// smallest and resets `block` for the tokens that follow.
void WriteBlock(BitWriter& bits, std::span<const std::uint8_t> in, Block& block, bool last) {
  block.literal_freq[kEndOfBlock] = 1;
  std::array<std::uint8_t, kLiteralSymbols> literal_lengths;
  std::array<std::uint8_t, kDistanceCodes> distance_lengths;
  BuildLengths(block.literal_freq.data(), kLiteralSymbols, kMaxBits, literal_lengths.data());
  BuildLengths(block.distance_freq.data(), kDistanceCodes, kMaxBits, distance_lengths.data());

  // Trailing unused symbols need not be sent. The loop stops at 257 because the header gives the
  // number of literal/length codes as an offset from 257.
  int hlit = kLiteralSymbols;
  while (hlit > 257 && literal_lengths[static_cast<std::size_t>(hlit) - 1] == 0) --hlit;
  int hdist = kDistanceCodes;
  while (hdist > 1 && distance_lengths[static_cast<std::size_t>(hdist) - 1] == 0) --hdist;
  // Literal and distance lengths form one sequence, so a run may cross from the first into the
  // second; the reader fills one array in the same way.
  std::array<std::uint8_t, kLiteralSymbols + kDistanceCodes> all_lengths;
  std::copy_n(literal_lengths.begin(), hlit, all_lengths.begin());
  std::copy_n(distance_lengths.begin(), hdist, all_lengths.begin() + hlit);
  std::vector<LengthItem> items;
  RunLengths(all_lengths.data(), hlit + hdist, items);
  std::array<std::uint32_t, 19> item_freq{};
  for (const LengthItem& item : items) ++item_freq[item.symbol];
  std::array<std::uint8_t, 19> item_lengths;
  BuildLengths(item_freq.data(), 19, kMaxCodeLengthBits, item_lengths.data());
  // The lengths of this code are sent in kCodeLengthOrder, so unused symbols at the end of that
  // order can be dropped, down to the minimum of four that the header can state.
  int hclen = 19;
  while (hclen > 4 && item_lengths[kCodeLengthOrder[static_cast<std::size_t>(hclen) - 1]] == 0)
    --hclen;

  // The size of each way of coding the block, in bits.
  std::uint64_t extra = 0;
  // The block header, the three count fields, and three bits for each code length of the
  // code-length code.
  std::uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen);
  std::uint64_t fixed_bits = 3;
  for (const LengthItem& item : items)
    dynamic_bits += item_lengths[item.symbol] + ExtraBitsOfLengthItem(item.symbol);
  for (int s = 0; s < kLiteralSymbols; ++s) {
    const std::uint64_t f = block.literal_freq[static_cast<std::size_t>(s)];
    dynamic_bits += f * literal_lengths[static_cast<std::size_t>(s)];
    fixed_bits += f * FixedLiteralLength(s);
    if (s > kEndOfBlock) extra += f * kLengthExtra[static_cast<std::size_t>(s) - 257];
  }
  for (int d = 0; d < kDistanceCodes; ++d) {
    const std::uint64_t f = block.distance_freq[static_cast<std::size_t>(d)];
    dynamic_bits += f * distance_lengths[static_cast<std::size_t>(d)];
    fixed_bits += f * 5;
    extra += f * kDistanceExtra[static_cast<std::size_t>(d)];
  }
  dynamic_bits += extra;
  fixed_bits += extra;
  const std::size_t raw = block.end - block.begin;
  // An upper bound: five bytes for each part's header and length fields, and up to seven bits of
  // padding before the first. It also counts one part too many when raw is an exact multiple of
  // 65535.
  const std::uint64_t stored_bits = 8 * (raw + 5 * (raw / 65535 + 1)) + 7;

  // On a tie the stored form wins over both others, and the fixed form over the dynamic one.
  if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
    WriteStored(bits, in, block.begin, block.end, last);
  } else if (fixed_bits <= dynamic_bits) {
    // The final mark is the lowest bit and the type sits above it, so a last fixed block starts
    // with the value 3, and a last dynamic one with 1 | 4 = 5.
    bits.Put((last ? 1 : 0) | 1 << 1, 3);
    // Symbols 286 and 287 are not written, but they must take part here: without them the count of
    // 8-bit codes would be 150 instead of 152, and the 9-bit codes of the bytes 144 to 255 would
    // come out wrong.
    std::array<std::uint8_t, 288> fixed_lengths;
    for (int s = 0; s < 288; ++s)
      fixed_lengths[static_cast<std::size_t>(s)] = FixedLiteralLength(s);
    std::array<std::uint16_t, 288> fixed_codes;
    BuildCodes(fixed_lengths.data(), 288, fixed_codes.data());
    std::array<std::uint8_t, kDistanceCodes> five;
    five.fill(5);
    std::array<std::uint16_t, kDistanceCodes> five_codes;
    BuildCodes(five.data(), kDistanceCodes, five_codes.data());
    WriteTokens(bits, block, fixed_lengths.data(), fixed_codes.data(), five.data(),
                five_codes.data());
  } else {
    bits.Put((last ? 1 : 0) | 2 << 1, 3);
    bits.Put(static_cast<std::uint32_t>(hlit - 257), 5);
    bits.Put(static_cast<std::uint32_t>(hdist - 1), 5);
    bits.Put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i)
      bits.Put(item_lengths[kCodeLengthOrder[static_cast<std::size_t>(i)]], 3);
    std::array<std::uint16_t, 19> item_codes;
    BuildCodes(item_lengths.data(), 19, item_codes.data());
    for (const LengthItem& item : items) {
      bits.Put(item_codes[item.symbol], item_lengths[item.symbol]);
      if (const int n = ExtraBitsOfLengthItem(item.symbol)) bits.Put(item.extra, n);
    }
    std::array<std::uint16_t, kLiteralSymbols> literal_codes;
    std::array<std::uint16_t, kDistanceCodes> distance_codes;
    BuildCodes(literal_lengths.data(), kLiteralSymbols, literal_codes.data());
    BuildCodes(distance_lengths.data(), kDistanceCodes, distance_codes.data());
    WriteTokens(bits, block, literal_lengths.data(), literal_codes.data(), distance_lengths.data(),
                distance_codes.data());
  }
  // clear() keeps the vector's capacity for the next block, which starts where this one ended.
  block.tokens.clear();
  block.literal_freq.fill(0);
  block.distance_freq.fill(0);
  block.begin = block.end;
}

// ---- Inflating.

// No deflate stream gives more than this many bytes per byte of it: a length of 258 at the
// least costs two bits (one for the length symbol, one for the distance), 4 * 258 per byte.
constexpr std::size_t kMaxExpansion = 1032;

// Codes up to this length are decoded with one table lookup; longer ones are worked out bit by bit
// from the counts.
constexpr int kFastBits = 10;

// `count` holds the number of codes of each length, and `symbol` the symbols ordered by code
// length, then by value. An entry of `fast` packs the length above nine symbol bits, enough for
// symbols up to 287; as a length is at least 1, a filled entry is not 0.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, 288> symbol{};
  // By the next kFastBits bits of input: length << 9 | symbol for codes that short, else 0.
  std::array<std::uint16_t, 1 << kFastBits> fast{};
};

// Builds the decoding tables of the code with `lengths`; false when the lengths over-subscribe
// or leave the code incomplete. An incomplete code of one symbol with a one-bit code is allowed
// where `lone_allowed` (a block of literals only has no distances to speak of), as zlib allows it.
bool BuildDecoder(const std::uint8_t* lengths, int n, bool lone_allowed, Huffman& h) {
  h.count.fill(0);
  for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
  h.count[0] = 0;
  int used_max = 0;
  // `left` is the number of codes still free at the current length: it doubles with each further
  // bit and loses the codes used. Lengths 1, 2, 2 leave 1 and then 0, a complete code; three codes
  // of one bit give 2 - 3 = -1 and are refused.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[static_cast<std::size_t>(len)];
    if (left < 0) return false;
    if (h.count[static_cast<std::size_t>(len)] != 0) used_max = len;
  }
  // A code with no symbols at all passes; Decode then answers -1 as soon as a symbol is asked of
  // it.
  if (used_max != 0 && left > 0 && !(lone_allowed && used_max == 1)) return false;
  std::array<std::uint16_t, kMaxBits + 2> offset{};
  for (int len = 1; len <= kMaxBits; ++len)
    offset[static_cast<std::size_t>(len) + 1] = static_cast<std::uint16_t>(
        offset[static_cast<std::size_t>(len)] + h.count[static_cast<std::size_t>(len)]);
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) h.symbol[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
  h.fast.fill(0);
  std::uint32_t code = 0;
  std::size_t index = 0;
  for (int len = 1; len <= kFastBits; ++len) {
    for (std::uint16_t k = 0; k < h.count[static_cast<std::size_t>(len)]; ++k, ++code, ++index) {
      std::uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
      const auto entry = static_cast<std::uint16_t>(len << 9 | h.symbol[index]);
      // The bits after a short code can be anything, so its entry goes to each index whose low
      // `len` bits are the reversed code: a 3-bit code fills 128 of the 1024 entries.
      for (std::uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
        h.fast[fill] = entry;
    }
    code <<= 1;
  }
  return true;
}

// Decodes one zlib stream into a buffer of exactly `expected` bytes that the caller owns. Input is
// read ahead into a 64-bit buffer, where missing bytes count as zeros, so reading needs no end
// check of its own; the block readers must ask Overrun before they act on what they read. An
// object is good for one Run.
class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t expected)
      : in_(in), out_(out), expected_(expected) {}

  // Returns nullptr on success, otherwise a fixed text saying what is wrong. Output written before
  // a failure stays in the buffer.
  const char* Run() {
    if (in_.size() < 2) return "the stream is cut short";
    const std::uint8_t cmf = in_[0];
    const std::uint8_t flg = in_[1];
    if ((cmf * 256u + flg) % 31 != 0) return "the stream's header check fails";
    if ((cmf & 15) != 8) return "the stream is not deflate-compressed";
    if ((cmf >> 4) > 7) return "the stream's window size is invalid";
    if ((flg & 0x20) != 0) return "the stream needs a preset dictionary";
    pos_ = 2;
    for (bool last = false; !last;) {
      last = Bits(1) != 0;
      const std::uint32_t type = Bits(2);
      const char* failure = type == 0   ? Stored()
                            : type == 1 ? Fixed()
                            : type == 2 ? Dynamic()
                                        : "a block has the reserved type";
      if (failure) return failure;
      if (Overrun()) return "the stream is cut short";
    }
    // Read-ahead may have taken checksum bytes into the bit buffer. Giving them back first makes
    // pos_ exact, so that the next two tests can demand precisely four remaining bytes.
    if (!ToByte()) return "the stream is cut short";
    if (in_.size() - pos_ < 4) return "the stream is cut short";
    if (in_.size() - pos_ > 4) return "other bytes follow the stream";
    if (at_ != expected_) return "the stream gives fewer bytes than its length says";
    const std::uint32_t adler = std::uint32_t{in_[pos_]} << 24 |
                                std::uint32_t{in_[pos_ + 1]} << 16 |
                                std::uint32_t{in_[pos_ + 2]} << 8 | in_[pos_ + 3];
    if (adler != Adler32(out_, expected_)) return "the stream's checksum differs";
    return nullptr;
  }

 private:
  // Fills up to at least 57 bits, enough for a 15-bit code or a read of up to 32 bits. A byte is
  // added while it still fits above the bits held.
  void Refill() {
    while (count_ <= 56) {
      std::uint64_t byte = 0;
      if (pos_ < in_.size()) {
        byte = in_[pos_++];
      } else {
        ++phantom_;  // zeros past the end, refused once they are used
      }
      buffer_ |= byte << count_;
      count_ += 8;
    }
  }
  // The made-up zeros sit behind the real bits, so fewer bits left than were made up means that
  // some were used: with two such bytes, 15 bits left show that one bit too many was taken.
  bool Overrun() const { return static_cast<std::size_t>(count_) < phantom_ * 8; }
  std::uint32_t Bits(int n) {  // n <= 32
    if (count_ < n) Refill();
    const auto v = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return v;
  }
  // Drops the bits to the next byte boundary and gives the unused bytes back to the input.
  bool ToByte() {
    const int drop = count_ & 7;
    buffer_ >>= drop;
    count_ -= drop;
    const std::size_t held = static_cast<std::size_t>(count_) / 8;
    // Counting more made-up bytes than whole bytes held means that part of one has been consumed
    // or dropped, so the input has ended too early.
    if (phantom_ > held) return false;
    // Made-up bytes did not move pos_, so just the real ones are given back. With 13 real bits
    // held, 5 are dropped and pos_ goes back by one byte.
    pos_ -= held - phantom_;
    buffer_ = 0;
    count_ = 0;
    phantom_ = 0;
    return true;
  }

  // The next symbol of `h`, or -1 for bits that are no code of it.
  int Decode(const Huffman& h) {
    // Fifteen bits cover the longest code, so one refill is enough for either path below.
    if (count_ < kMaxBits) Refill();
    const std::uint16_t entry = h.fast[buffer_ & ((1u << kFastBits) - 1)];
    if (entry != 0) {
      const int len = entry >> 9;
      buffer_ >>= len;
      count_ -= len;
      return entry & 0x1FF;
    }
    // Takes one bit at a time. `first` is the first code of the current length and `index` the
    // place of its symbol. With one code of 1 bit, one of 2 and two of 3, the bits 110 miss at 1 -
    // 0 and at 3 - 2, then hit at 6 - 6 = 0 with `index` 2, the third symbol in the table.
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((buffer_ >> (len - 1)) & 1);
      const int n = h.count[static_cast<std::size_t>(len)];
      if (code - first < n) {
        buffer_ >>= len;
        count_ -= len;
        return h.symbol[static_cast<std::size_t>(index + code - first)];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }

  // The length fields start at a byte boundary, so the read-ahead is given back and the bytes are
  // taken straight from the input; the bit buffer is empty afterwards and refills from pos_.
  const char* Stored() {
    if (!ToByte() || in_.size() - pos_ < 4) return "the stream is cut short";
    const std::size_t length = in_[pos_] | std::size_t{in_[pos_ + 1]} << 8;
    const std::size_t check = in_[pos_ + 2] | std::size_t{in_[pos_ + 3]} << 8;
    pos_ += 4;
    if ((length ^ 0xFFFF) != check) return "a stored block's length does not match its complement";
    if (in_.size() - pos_ < length) return "the stream is cut short";
    // Written as a subtraction because at_ does not exceed expected_, so it cannot wrap, whereas
    // at_ + length might.
    if (expected_ - at_ < length) return "the stream gives more bytes than its length says";
    if (length != 0) std::memcpy(out_ + at_, in_.data() + pos_, length);
    pos_ += length;
    at_ += length;
    return nullptr;
  }

  const char* Fixed() {
    // Built on the first fixed block and shared by all inflaters from then on; the language makes
    // this initialisation safe between threads.
    static const std::pair<Huffman, Huffman> codes = [] {
      std::pair<Huffman, Huffman> c;
      std::array<std::uint8_t, 288> lengths;
      for (int s = 0; s < 288; ++s) lengths[static_cast<std::size_t>(s)] = FixedLiteralLength(s);
      BuildDecoder(lengths.data(), 288, false, c.first);
      // All 32 five-bit codes are needed, since BuildDecoder refuses an incomplete code and 30
      // would leave two free. Codes then turns away 30 and 31, and likewise the literal symbols
      // 286 and 287.
      std::array<std::uint8_t, 32> five;
      five.fill(5);
      BuildDecoder(five.data(), 32, false, c.second);
      return c;
    }();
    return Codes(codes.first, codes.second);
  }

  // Reads the three counts, then the code-length code, then with it the lengths of both other
  // codes, and decodes the block's data with those.
  const char* Dynamic() {
    const int hlit = static_cast<int>(Bits(5)) + 257;
    const int hdist = static_cast<int>(Bits(5)) + 1;
    const int hclen = static_cast<int>(Bits(4)) + 4;
    // Five bits can state up to 288 and 32 codes, but just 286 and 30 have a meaning. The check
    // also keeps the sum within the `lengths` array.
    if (hlit > kLiteralSymbols || hdist > kDistanceCodes)
      return "a block has too many literal/length or distance codes";
    std::array<std::uint8_t, 19> item_lengths{};
    for (int i = 0; i < hclen; ++i)
      item_lengths[kCodeLengthOrder[static_cast<std::size_t>(i)]] =
          static_cast<std::uint8_t>(Bits(3));
    if (Overrun()) return "the stream is cut short";
    Huffman items;
    if (!BuildDecoder(item_lengths.data(), 19, false, items))
      return "a block's code-length code is invalid";
    std::array<std::uint8_t, kLiteralSymbols + kDistanceCodes> lengths{};
    for (int i = 0; i < hlit + hdist;) {
      const int symbol = Decode(items);
      if (Overrun()) return "the stream is cut short";
      if (symbol < 0) return "a block's code lengths are invalid";
      if (symbol < 16) {
        lengths[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      int repeat;
      if (symbol == 16) {
        if (i == 0) return "a block repeats a code length before the first";
        value = lengths[static_cast<std::size_t>(i) - 1];
        repeat = 3 + static_cast<int>(Bits(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(Bits(3));
      } else {
        repeat = 11 + static_cast<int>(Bits(7));
      }
      // Must come before the fill, which would otherwise run past the lengths the block announced.
      if (repeat > hlit + hdist - i) return "a block repeats code lengths past their end";
      std::fill_n(lengths.begin() + i, repeat, value);
      i += repeat;
    }
    // The loop tests after each symbol but not after its repeat bits, so a shortage in the last
    // repeat shows up here.
    if (Overrun()) return "the stream is cut short";
    if (lengths[kEndOfBlock] == 0) return "a block has no end-of-block code";
    Huffman literals;
    Huffman distances;
    if (!BuildDecoder(lengths.data(), hlit, true, literals))
      return "a block's literal/length code is invalid";
    if (!BuildDecoder(lengths.data() + hlit, hdist, true, distances))
      return "a block's distance code is invalid";
    return Codes(literals, distances);
  }

  // Decodes literals and matches until the end-of-block symbol. Each step proves that its input
  // was real and that its output fits before it writes, so at_ stays within expected_.
  const char* Codes(const Huffman& literals, const Huffman& distances) {
    for (;;) {
      const int symbol = Decode(literals);
      if (Overrun()) return "the stream is cut short";
      if (symbol < 0) return "a block has an invalid literal/length code";
      if (symbol < 256) {
        if (at_ == expected_) return "the stream gives more bytes than its length says";
        out_[at_++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      if (symbol == kEndOfBlock) return nullptr;
      const int lc = symbol - 257;
      if (lc >= kLengthCodes) return "a block has an invalid literal/length code";
      const std::size_t length = kLengthBase[static_cast<std::size_t>(lc)] +
                                 Bits(kLengthExtra[static_cast<std::size_t>(lc)]);
      const int dc = Decode(distances);
      if (Overrun()) return "the stream is cut short";
      if (dc < 0 || dc >= kDistanceCodes) return "a block has an invalid distance code";
      const std::size_t distance = kDistanceBase[static_cast<std::size_t>(dc)] +
                                   Bits(kDistanceExtra[static_cast<std::size_t>(dc)]);
      if (Overrun()) return "the stream is cut short";
      // Matches may reach into earlier blocks, as at_ counts from the start of the stream, but not
      // before its first byte.
      if (distance > at_) return "a block refers back before the start of the stream";
      if (expected_ - at_ < length) return "the stream gives more bytes than its length says";
      std::uint8_t* to = out_ + at_;
      const std::uint8_t* from = to - distance;
      if (distance >= length) {
        std::memcpy(to, from, length);
      } else {
        // The source overlaps the bytes being written, so they must be copied singly and in rising
        // order: distance 1 and length 5 repeat the last byte five times. memcpy is not defined
        // for an overlap.
        for (std::size_t k = 0; k < length; ++k) to[k] = from[k];
      }
      at_ += length;
    }
  }

  std::span<const std::uint8_t> in_;
  std::uint8_t* out_;
  std::size_t expected_;
  // Bytes written so far, which is also how far back a match may reach.
  std::size_t at_ = 0;
  // The next input byte to load; it runs ahead of the bits consumed until ToByte brings it back.
  std::size_t pos_ = 0;
  // Unused bits, the next one lowest, with `count_` of them valid and zeros above.
  std::uint64_t buffer_ = 0;
  int count_ = 0;
  // How many zero bytes Refill has made up since the last ToByte.
  std::size_t phantom_ = 0;
};

}  // namespace

// The low half is a running sum of the bytes, the high half the sum of those sums, both modulo
// 65521. Passing an earlier result as `adler` continues it over further data. From a start of 1,
// the single byte 97 gives 98 in both halves, 0x00620062.
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler) {
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  while (size != 0) {
    // 5552 bytes is the longest run for which `b` cannot overflow 32 bits: with all bytes 255 and
    // both halves at 65520 it reaches 4294690200, just under 2^32. The costly remainders can
    // therefore wait until the end of each run.
    const std::size_t part = size < 5552 ? size : 5552;
    for (std::size_t i = 0; i < part; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    data += part;
    size -= part;
  }
  return b << 16 | a;
}

// Appends a whole zlib stream to `out` and leaves what is already there. At each position it takes
// the longest match found in a short search, without looking whether the next position would do
// better. Empty input yields one fixed block of 10 bits, so the stream is 78 5E 03 00 00 00 00 01.
void ZlibCompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  out.push_back(0x78);
  out.push_back(0x5E);  // a 32 KiB window, "fast" level; 0x785E is a multiple of 31
  BitWriter bits(out);
  Block block;
  block.tokens.reserve(std::min(kBlockTokens, in.size() + 1));
  const std::size_t n = in.size();
  const std::uint8_t* data = in.data();
  // `head` holds the newest position for each hash, and `prev` the next older one with the same
  // hash, by position modulo the window; -1 ends a chain.
  std::vector<std::int32_t> head(std::size_t{1} << kHashBits, -1);
  std::vector<std::int32_t> prev(kWindow, -1);
  auto insert = [&](std::size_t at) {
    const std::uint32_t h = Hash(data + at);
    prev[at & (kWindow - 1)] = head[h];
    head[h] = static_cast<std::int32_t>(at);
    return h;
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    if (n - i >= static_cast<std::size_t>(kMinMatch)) {
      const std::uint32_t h = Hash(data + i);
      // The old head is read before this position replaces it, otherwise the search would find the
      // position itself at distance 0.
      std::int32_t candidate = head[h];
      prev[i & (kWindow - 1)] = candidate;
      head[h] = static_cast<std::int32_t>(i);
      const std::size_t limit = std::min<std::size_t>(n - i, kMaxMatch);
      for (int chain = kMaxChain; candidate >= 0 && chain > 0; --chain) {
        const auto c = static_cast<std::size_t>(candidate);
        // Candidates get older along the chain, so the first one out of reach ends the search. The
        // greatest distance is thus 32767, which just fits the 15 bits a token has for it.
        if (i - c >= kWindow) break;
        // Only a candidate whose first four bytes agree (not merely their hash) and that could
        // be longer than the best so far is measured.
        if (Load32(data + c) == Load32(data + i) &&
            data[c + best_length] == data[i + best_length]) {
          const std::size_t length = MatchLength(data + c, data + i, limit);
          if (length > best_length) {
            best_length = length;
            best_distance = i - c;
            // Stopping at `limit` also keeps the test of the byte at best_length inside the input
            // for the next candidate.
            if (length >= static_cast<std::size_t>(kNiceMatch) || length == limit) break;
            // With a good match in hand, only a few more candidates are tried.
            if (length >= kGoodMatch && chain > 2) chain = 2;
          }
        }
        const std::int32_t next = prev[c & (kWindow - 1)];
        // Positions along a chain must strictly fall, which guarantees that the walk moves on to
        // older data; a link of -1 passes here and ends the loop above.
        if (next >= candidate) break;
        candidate = next;
      }
    }
    if (best_length >= static_cast<std::size_t>(kMinMatch)) {
      // Length 4 at distance 1 becomes 0x80020001.
      block.tokens.push_back(kMatchFlag | static_cast<std::uint32_t>(best_length) << 15 |
                             static_cast<std::uint32_t>(best_distance));
      ++block.literal_freq[257 + static_cast<std::size_t>(LengthCode(best_length))];
      ++block.distance_freq[static_cast<std::size_t>(DistanceCode(best_distance))];
      const std::size_t end = i + best_length;
      // Hashing reads four bytes, so the last position that may be inserted is n - 4.
      const std::size_t insert_end =
          std::min(end, n >= static_cast<std::size_t>(kMinMatch) ? n - kMinMatch + 1 : 0);
      // Every position of a short match goes into the chains; of a long one only its ends
      // (the bytes inside are found again through the match's own start), which keeps long
      // runs cheap.
      if (best_length <= kInsertAll) {
        for (std::size_t k = i + 1; k < insert_end; ++k) insert(k);
      } else {
        for (std::size_t k = i + 1; k < std::min(i + 4, insert_end); ++k) insert(k);
        for (std::size_t k = end - 4; k < insert_end; ++k) insert(k);
      }
      i = end;
    } else {
      block.tokens.push_back(data[i]);
      ++block.literal_freq[data[i]];
      ++i;
    }
    // Closing a block at this many tokens lets the codes follow changes in the data. The block is
    // marked final when it happens to end the input.
    if (block.tokens.size() >= kBlockTokens) {
      block.end = i;
      WriteBlock(bits, in, block, i == n);
    }
  }
  // Nothing is left to write when the loop has just closed a block at the end of the input. Empty
  // input still needs its one final block.
  if (!block.tokens.empty() || n == 0 || block.begin != n) {
    block.end = n;
    WriteBlock(bits, in, block, true);
  }
  // The checksum starts at a byte boundary and goes straight into `out`, so the pending bits must
  // be flushed first. It is stored highest byte first, unlike the lengths of stored blocks.
  bits.Align();
  const std::uint32_t adler = Adler32(in.data(), in.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
}

bool ZlibInflate(std::span<const std::uint8_t> in, std::size_t expected,
                 std::vector<std::uint8_t>& out, std::string* error) {
  // Dividing avoids the overflow that multiplying the input size could cause. For 10 bytes of
  // input, 11352 is refused because 11352 / 1032 = 11, while 11351 goes on to the inflater.
  if (expected / kMaxExpansion > in.size()) {  // refused before the output is allocated
    if (error) *error = "the stream is too short for the length it should give";
    return false;
  }
  // Sized once before decoding, since the inflater keeps a raw pointer into the vector. Earlier
  // contents are overwritten, and after a failure the vector keeps this size with whatever was
  // decoded.
  out.resize(expected);
  Inflater inflater(in, out.data(), expected);
  if (const char* failure = inflater.Run()) {
    if (error) *error = failure;
    return false;
  }
  return true;
}

}  // namespace tolp::kernel
