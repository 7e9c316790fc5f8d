// zlib streams (RFC 1950) of deflate blocks (RFC 1951), written and read without a library.
//
// The core depends on the standard library only, and the web build has no zlib; there the saved
// states are compressed and read back with these. The native builds keep zlib for the states and
// hold these to it (tests/kernel/deflate_tests.cpp, fuzz/inflate_fuzz.cpp): what one writes, the
// other reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tolp::kernel {

/// The Adler-32 checksum of `size` bytes at `data`, continuing from `adler` (1 to begin).
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler = 1);

/// Appends a zlib stream of `in` to `out`: LZ77 matches found along hash chains in a 32 KiB
/// window, in blocks each coded with its own Huffman codes, the fixed codes or stored, whichever
/// is shortest.
void ZlibCompress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

/// Inflates the zlib stream `in`, which must give exactly `expected` bytes and end where `in`
/// ends, into `out` (resized to `expected`). False, with the reason in `error`, for anything
/// else: a bad header or preset dictionary, a reserved block type, a stored block's length not
/// matching its complement, code lengths that over-subscribe or leave a code incomplete, an
/// invalid symbol or distance, a distance back before the start, more or fewer bytes than
/// `expected`, a checksum that differs, a stream cut short or followed by other bytes. Reads
/// nothing outside `in` and writes nothing past `expected` bytes; an `expected` more than any
/// stream of `in`'s size can give is refused before `out` grows.
bool ZlibInflate(std::span<const std::uint8_t> in, std::size_t expected,
                 std::vector<std::uint8_t>& out, std::string* error);

}  // namespace tolp::kernel
