// The core's zlib streams held to zlib: what the core's deflater writes, zlib inflates; what zlib
// writes at any level and strategy, the core's inflater reads to the same bytes; and malformed
// streams are refused with a reason (never read past, never written past).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/kernel/deflate.h"

namespace tolp::kernel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds inputs from seeded generators, so a failure can be repeated, and passes them between the
// core's zlib code and zlib itself in both directions. ZlibMade and ZlibReads are the reference
// side: one produces streams for the core to read, the other judges streams and gives the answer
// the core must match. Streams that no compressor would write are assembled bit by bit, with a
// correct header and checksum around them unless those are what is being tested. Further tests cut
// valid streams at each length and flip their bits one at a time.
Bytes Random(std::size_t n, std::uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
  return out;
}

// Text-like data with repeats near and far, runs, and stretches of noise.
Bytes Mixed(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const unsigned kind = rng() % 4;
    // Noise is forced until 300 bytes exist, so the copy branch has something to reach back to and
    // its modulo is never by zero.
    if (kind == 0 || out.size() < 300) {
      for (unsigned k = rng() % 40; k-- > 0;) out.push_back(static_cast<std::uint8_t>(rng()));
    } else if (kind == 1) {
      out.insert(out.end(), rng() % 300, static_cast<std::uint8_t>(rng()));
    } else {
      // Distances run up to 40000, beyond deflate's window of 32768, so some repeats are too far
      // away to be coded as a match.
      const std::size_t back = 1 + rng() % std::min<std::size_t>(out.size(), 40000);
      const std::size_t length = 3 + rng() % 300;
      // Copied byte by byte because the source may overlap what is being written: with back 1 the
      // last byte repeats, as in a deflate match.
      for (std::size_t k = 0; k < length; ++k) out.push_back(out[out.size() - back]);
    }
  }
  // The last piece usually overshoots n, so the excess is cut off.
  out.resize(n);
  return out;
}

Bytes ZlibMade(const Bytes& in, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  // With room for deflateBound bytes, a single Z_FINISH call can end the stream; that is why
  // Z_STREAM_END is demanded without a loop.
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's answer for `stream` meant to give `expected` bytes: the bytes, or false.
bool ZlibReads(const Bytes& stream, std::size_t expected, Bytes& out) {
  out.assign(expected + 1, 0);  // never empty: zlib refuses a null output pointer
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  // The spare byte is not offered to zlib, so a stream that holds more than `expected` bytes runs
  // out of room and does not count as read.
  z.avail_out = static_cast<uInt>(expected);
  const int result = inflate(&z, Z_FINISH);
  // Z_STREAM_END covers the structure and the checksum; the two counts refuse a stream that gives
  // fewer bytes than expected or has bytes left after it.
  const bool ok = result == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
  inflateEnd(&z);
  out.resize(expected);
  return ok;
}

struct Input {
  const char* name;
  Bytes bytes;
};

// The sizes matter: a stored block holds at most 65'535 bytes, so 70'000 random bytes need more
// than one, while the empty input still has to give a complete stream.
std::vector<Input> Inputs() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "the quick brown fox " + std::to_string(i * 7919) + "\n";
  return {
      {"Empty", {}},
      {"OneByte", {0x2A}},
      {"ThreeBytes", {1, 2, 1}},
      {"Text", Bytes(text.begin(), text.end())},
      {"Zeros", Bytes(300'000, 0)},
      {"Random", Random(100'000, 1)},
      {"RandomAboveAStoredBlock", Random(70'000, 2)},
      {"FewSymbols", Random(50'000, 3, 3)},
      {"Mixed", Mixed(400'000, 4)},
      {"MixedSmall", Mixed(2'000, 5)},
  };
}

TEST(Deflate, ZlibInflatesWhatTheCoreWrites) {
  for (const Input& input : Inputs()) {
    Bytes stream;
    ZlibCompress(input.bytes, stream);
    Bytes back;
    ASSERT_TRUE(ZlibReads(stream, input.bytes.size(), back)) << input.name;
    EXPECT_EQ(back, input.bytes) << input.name;
    std::string error;
    // `back` still holds zlib's answer here, so the comparison below also fails if ZlibInflate
    // appends to its output instead of replacing it.
    ASSERT_TRUE(ZlibInflate(stream, input.bytes.size(), back, &error))
        << input.name << ": " << error;
    EXPECT_EQ(back, input.bytes) << input.name;
  }
}

TEST(Deflate, TheCoreWritesAppendingToWhatIsThere) {
  Bytes out = {9, 9};
  const Bytes in = Mixed(5000, 6);
  ZlibCompress(in, out);
  ASSERT_EQ(out[0], 9);
  Bytes back;
  // The stream starts after the two bytes that were already there.
  ASSERT_TRUE(ZlibReads(Bytes(out.begin() + 2, out.end()), in.size(), back));
  EXPECT_EQ(back, in);
}

TEST(Deflate, CompressesAboutAsWellAsZlibsFastLevels) {
  // Repetitive data is where the matches and the dynamic codes show (a stored-only or literal-only
  // writer is many times larger); random data must not grow beyond stored blocks.
  for (const Input& input : Inputs()) {
    if (input.bytes.size() < 10'000) continue;
    Bytes ours;
    ZlibCompress(input.bytes, ours);
    const Bytes zlib1 = ZlibMade(input.bytes, 1);
    EXPECT_LE(ours.size(), zlib1.size() * 3 / 2 + 64) << input.name;
    // For 70'000 random bytes the limit is 70'000 + 70 + 64 = 70'134; stored blocks cost about
    // five bytes each, plus six for the header and checksum.
    EXPECT_LE(ours.size(), input.bytes.size() + input.bytes.size() / 1000 + 64) << input.name;
  }
}

TEST(Inflate, ReadsZlibStreamsOfEveryLevelAndStrategy) {
  for (const Input& input : Inputs()) {
    for (int level = 0; level <= 9; ++level) {
      for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        // The other strategies run at level 6 only, giving ten levels plus four strategies, 14
        // streams for each input.
        if (level != 6 && strategy != Z_DEFAULT_STRATEGY) continue;
        const Bytes stream = ZlibMade(input.bytes, level, strategy);
        Bytes back;
        std::string error;
        ASSERT_TRUE(ZlibInflate(stream, input.bytes.size(), back, &error))
            << input.name << " level " << level << " strategy " << strategy << ": " << error;
        ASSERT_EQ(back, input.bytes) << input.name << " level " << level;
      }
    }
  }
}

// Writes deflate bits, least significant first, for crafting streams by hand.
class Bits {
 public:
  // Fills each byte from its low bit and opens a new zero byte when count_ reaches a multiple of
  // 8, so unused bits at the end stay zero. Put(1, 1).Put(1, 2), a last block with fixed codes,
  // gives the byte 0x03.
  Bits& Put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (count_ % 8));
      ++count_;
    }
    return *this;
  }
  // A Huffman code, most significant bit first.
  Bits& Code(std::uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Put((code >> i) & 1, 1);
    return *this;
  }
  // Wrapped as a zlib stream of `content` (the checksum's bytes).
  Bytes Stream(const Bytes& content) const {
    // `content` supplies only the checksum and is not compared with the blocks, so a test can pair
    // any blocks with any checksum. The header 0x7801 is 30721 = 31 * 991, which passes the header
    // check, and the checksum follows with its high byte first.
    Bytes out(2 + bytes_.size());
    out[0] = 0x78;
    out[1] = 0x01;
    std::copy(bytes_.begin(), bytes_.end(), out.begin() + 2);
    const std::uint32_t adler = Adler32(content.data(), content.size());
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
  }

 private:
  Bytes bytes_;
  int count_ = 0;
};

// A fixed-code block's literal 0..143 (8 bits from 0x30) and end of block (7 zero bits).
Bits& FixedLiteral(Bits& b, std::uint8_t v) { return b.Code(0x30u + v, 8); }
Bits& EndOfBlock(Bits& b) { return b.Code(0, 7); }

// The start of a last dynamic block whose code-length code is: 0, 8 and 18 two bits (codes 00,
// 01, 10), 9 and 16 three bits (110, 111), unless `item_lengths` says otherwise.
Bits Dynamic(int hlit, int hdist, std::vector<int> item_lengths = {}) {
  if (item_lengths.empty()) {
    item_lengths.assign(19, 0);
    // The lengths must fill the code exactly: three codes of two bits and two of three bits give
    // 3/4 + 2/8 = 1.
    item_lengths[0] = item_lengths[8] = item_lengths[18] = 2;
    item_lengths[9] = item_lengths[16] = 3;
  }
  // The format sends the code-length lengths in this order, not by symbol; the 15 written above
  // means 15 + 4 = 19 of them follow.
  constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  Bits b;
  b.Put(1, 1).Put(2, 2).Put(static_cast<std::uint32_t>(hlit - 257), 5);
  b.Put(static_cast<std::uint32_t>(hdist - 1), 5).Put(15, 4);
  for (const int symbol : kOrder)
    b.Put(static_cast<std::uint32_t>(item_lengths[static_cast<std::size_t>(symbol)]), 3);
  return b;
}
// This and the four helpers below write the codes of Dynamic's default lengths; after other
// `item_lengths` the same bits would mean something else.
Bits& Zero(Bits& b) { return b.Code(0, 2); }
Bits& Eight(Bits& b) { return b.Code(1, 2); }
Bits& Nine(Bits& b) { return b.Code(6, 3); }
// Symbol 18, a run of zero lengths; its seven extra bits limit n to 11..138.
Bits& Zeros(Bits& b, int n) { return b.Code(2, 2).Put(static_cast<std::uint32_t>(n - 11), 7); }
// Symbol 16, the previous length again; its two extra bits limit n to 3..6.
Bits& Repeat(Bits& b, int n) { return b.Code(7, 3).Put(static_cast<std::uint32_t>(n - 3), 2); }

// `expected` is the output size given to both readers, and `reason` is a part of the message the
// core must report.
struct Malformed {
  const char* name;
  Bytes stream;
  std::size_t expected;
  const char* reason;
};

std::vector<Malformed> MalformedStreams() {
  const Bytes ab = {'a', 'b'};
  std::vector<Malformed> cases;
  Bits fixed_ab;
  fixed_ab.Put(1, 1).Put(1, 2);
  FixedLiteral(fixed_ab, 'a');
  FixedLiteral(fixed_ab, 'b');
  {
    Bits cut = fixed_ab;
    Bytes s = cut.Stream(ab);
    // Without the checksum the data ends where end of block should be: 3 + 16 bits leave five
    // spare bits in the third byte, and that code needs seven.
    s.resize(s.size() - 4);
    cases.push_back({"CutInsideABlock", s, 2, "cut short"});
  }
  Bits b = fixed_ab;
  EndOfBlock(b);
  const Bytes good = b.Stream(ab);
  auto header = [&](std::uint8_t cmf, std::uint8_t flg) {
    Bytes s = good;
    s[0] = cmf;
    // Raises flg until the header is a multiple of 31, so each case is refused for its own fault
    // and not by the header check. For 0x79 and 0 the remainder is 7, so flg becomes 24; the outer
    // modulo adds nothing when the remainder is already 0.
    s[1] = static_cast<std::uint8_t>(flg + (31 - (cmf * 256u + flg) % 31) % 31);
    return s;
  };
  Bytes s = good;
  s[1] ^= 1;
  cases.push_back({"HeaderCheck", s, 2, "header check"});
  cases.push_back({"NotDeflate", header(0x79, 0), 2, "not deflate"});
  cases.push_back({"WindowTooLarge", header(0x88, 0), 2, "window size"});
  cases.push_back({"PresetDictionary", header(0x78, 0x20), 2, "dictionary"});
  s = good;
  s.back() ^= 1;
  cases.push_back({"Checksum", s, 2, "checksum"});
  s = good;
  s.push_back(0);
  cases.push_back({"BytesAfter", s, 2, "other bytes follow"});
  cases.push_back({"LongerThanSaid", good, 1, "more bytes"});
  cases.push_back({"ShorterThanSaid", good, 3, "fewer bytes"});
  // Deflate's best rate is 258 bytes from two bits, 1032 for each byte of stream, so this length
  // is out of reach whatever the blocks hold.
  cases.push_back(
      {"MoreThanAnyStreamOfItsSizeGives", good, good.size() * 1032 + 1032, "too short"});
  cases.push_back({"NoChecksum", Bytes(good.begin(), good.end() - 4), 2, "cut short"});
  cases.push_back({"OnlyAHeader", Bytes{0x78, 0x01}, 0, "cut short"});
  cases.push_back({"Nothing", Bytes{}, 0, "cut short"});
  {
    Bits r;
    r.Put(1, 1).Put(3, 2);
    cases.push_back({"ReservedBlockType", r.Stream({}), 0, "reserved type"});
  }
  {
    Bits st;
    st.Put(1, 1).Put(0, 2).Put(0, 5).Put(2, 16).Put(0x1234, 16).Put('a', 8).Put('b', 8);
    cases.push_back({"StoredComplement", st.Stream(ab), 2, "complement"});
    Bits longer;
    // The complement is right here; the fault is that 100 bytes are announced and only one, plus
    // the four of the checksum, follows.
    longer.Put(1, 1).Put(0, 2).Put(0, 5).Put(100, 16).Put(100 ^ 0xFFFF, 16).Put('a', 8);
    cases.push_back({"StoredCut", longer.Stream(ab), 100, "cut short"});
  }
  {
    Bits d;
    d.Put(1, 1).Put(1, 2);
    FixedLiteral(d, 'a');
    d.Code(1, 7).Code(1, 5);  // length 3 at distance 2, one byte in
    EndOfBlock(d);
    // The size 4 is the literal plus the match, so the length cannot be the cause of the refusal.
    cases.push_back({"DistanceBeforeTheStart", d.Stream({}), 4, "before the start"});
    Bits l;
    // Fixed eight-bit codes from 0xC0 stand for symbols from 280, so 0xC6 is 286, which has a code
    // but no length assigned.
    l.Put(1, 1).Put(1, 2).Code(0xC6, 8);  // literal/length symbol 286
    EndOfBlock(l);
    cases.push_back({"FixedSymbol286", l.Stream({}), 0, "invalid literal/length"});
    Bits x;
    x.Put(1, 1).Put(1, 2);
    FixedLiteral(x, 'a');
    FixedLiteral(x, 'a');
    x.Code(1, 7).Code(30, 5);  // distance symbol 30
    EndOfBlock(x);
    cases.push_back({"FixedDistance30", x.Stream({}), 5, "invalid distance"});
  }
  {
    Bits t = Dynamic(287, 1);
    cases.push_back({"TooManyLengthCodes", t.Stream({}), 0, "too many"});
    std::vector<int> over(19, 0);
    // Five codes of two bits, where only four exist.
    over[0] = over[8] = over[18] = over[9] = over[16] = 2;
    cases.push_back(
        {"CodeLengthCodeOverSubscribed", Dynamic(257, 1, over).Stream({}), 0, "code-length code"});
    std::vector<int> under(19, 0);
    under[0] = under[18] = 2;
    cases.push_back(
        {"CodeLengthCodeIncomplete", Dynamic(257, 1, under).Stream({}), 0, "code-length code"});
    Bits first = Dynamic(257, 1);
    Repeat(first, 3);
    cases.push_back({"RepeatBeforeTheFirst", first.Stream({}), 0, "before the first"});
    Bits past = Dynamic(257, 1);
    // Two runs make 276 lengths, but only 257 + 1 were announced.
    Zeros(past, 138);
    Zeros(past, 138);
    cases.push_back({"RepeatPastTheEnd", past.Stream({}), 0, "past their end"});
    Bits no_end = Dynamic(257, 1);
    Zeros(no_end, 138);
    // 138 + 119 = 257 zeros, so symbol 256, the end of block, gets no code.
    Zeros(no_end, 119);
    Zero(no_end);
    EndOfBlock(no_end);
    cases.push_back({"NoEndOfBlock", no_end.Stream({}), 0, "no end-of-block"});
    Bits over_lit = Dynamic(257, 1);
    Eight(over_lit);
    for (int i = 0; i < 42; ++i) Repeat(over_lit, 6);
    Repeat(over_lit, 4);  // 257 codes of eight bits
    Zero(over_lit);
    cases.push_back(
        {"LiteralCodeOverSubscribed", over_lit.Stream({}), 0, "literal/length code is invalid"});
    Bits under_lit = Dynamic(257, 1);
    Zeros(under_lit, 138);
    // 138 + 118 = 256 zeros leave the next length to symbol 256.
    Zeros(under_lit, 118);
    Nine(under_lit);  // end of block alone, nine bits
    Zero(under_lit);
    cases.push_back(
        {"LiteralCodeIncomplete", under_lit.Stream({}), 0, "literal/length code is invalid"});
  }
  return cases;
}

TEST(Inflate, RefusesMalformedStreamsWithTheReason) {
  for (const Malformed& m : MalformedStreams()) {
    Bytes out;
    std::string error;
    EXPECT_FALSE(ZlibInflate(m.stream, m.expected, out, &error)) << m.name;
    EXPECT_NE(error.find(m.reason), std::string::npos) << m.name << ": " << error;
    Bytes zlib_out;
    // Zlib must refuse the stream too, which guards the table itself against a case that is in
    // fact valid.
    EXPECT_FALSE(ZlibReads(m.stream, m.expected, zlib_out)) << m.name << " (zlib reads it)";
  }
}

TEST(Inflate, RefusesEveryCutOfAStream) {
  const Bytes in = Mixed(20'000, 7);
  for (const Bytes& stream : {ZlibMade(in, 6), ZlibMade(in, 0), [&] {
                                Bytes ours;
                                ZlibCompress(in, ours);
                                return ours;
                              }()}) {
    // Stops one short of the full size, so losing just the last checksum byte must also be
    // refused.
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
      // The cut bytes copied to a buffer of their own, so that a read past them is a read
      // outside the buffer (AddressSanitizer sees it).
      const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
      Bytes out;
      std::string error;
      ASSERT_FALSE(ZlibInflate(part, in.size(), out, &error)) << "cut at " << cut;
      ASSERT_FALSE(error.empty());
    }
  }
}

// Damaged streams: zlib's answer is the one to give, byte for byte when it accepts.
TEST(Inflate, AgreesWithZlibOnDamagedStreams) {
  const Bytes in = Mixed(3'000, 8);
  std::mt19937 rng(9);
  for (const Bytes& stream : {ZlibMade(in, 1), ZlibMade(in, 9), ZlibMade(in, 6, Z_FIXED)}) {
    // Flips each bit in turn, header and checksum included. Some damage can go unnoticed, such as
    // a flip in the unused bits before the checksum, so the test asks for agreement with zlib, not
    // for a refusal.
    for (std::size_t bit = 0; bit < stream.size() * 8; ++bit) {
      Bytes damaged = stream;
      damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      // Mostly the true length; sometimes a length zlib might also be happy with.
      const std::size_t expected = rng() % 8 == 0 ? in.size() + rng() % 5 - 2 : in.size();
      Bytes ours;
      Bytes theirs;
      std::string error;
      const bool ok = ZlibInflate(damaged, expected, ours, &error);
      ASSERT_EQ(ok, ZlibReads(damaged, expected, theirs)) << "bit " << bit << ": " << error;
      if (ok) {
        ASSERT_EQ(ours, theirs) << "bit " << bit;
      }
    }
  }
}

TEST(Adler32, ContinuesAndMatchesZlib) {
  const Bytes in = Random(20'000, 10);
  const auto whole = Adler32(in.data(), in.size());
  EXPECT_EQ(whole, adler32(1, in.data(), static_cast<uInt>(in.size())));
  // The checksum of the first 7000 bytes seeds the second call, and the result must equal that of
  // a single pass.
  EXPECT_EQ(Adler32(in.data() + 7000, in.size() - 7000, Adler32(in.data(), 7000)), whole);
  const Bytes ff(100'000, 0xFF);  // the sums near their bound between the reductions
  EXPECT_EQ(Adler32(ff.data(), ff.size()), adler32(1, ff.data(), static_cast<uInt>(ff.size())));
}

}  // namespace
}  // namespace tolp::kernel
