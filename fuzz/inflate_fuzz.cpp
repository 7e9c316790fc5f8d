// Fuzz target: the core's zlib streams against zlib. First byte even: the rest is three bytes of
// the length the stream must give (little-endian, at most 1 MiB) and a zlib stream; the core's
// inflater must accept it exactly when zlib does, with the same bytes, and never read or write
// outside its buffers. First byte odd: the rest is data, which the core's deflater compresses;
// zlib and the core's inflater must both give the data back.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/kernel/deflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool ZlibReads(std::span<const std::uint8_t> stream, std::size_t expected, Bytes& out) {
  out.assign(expected + 1, 0);  // never empty: zlib refuses a null output pointer
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(expected);
  const int result = inflate(&z, Z_FINISH);
  const bool ok = result == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
  inflateEnd(&z);
  out.resize(expected);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  std::string error;
  if ((data[0] & 1) == 0) {
    if (size < 4) return -1;
    const std::size_t expected =
        (data[1] | std::size_t{data[2]} << 8 | std::size_t{data[3]} << 16) & 0xFFFFF;
    // A copy of exactly the stream's bytes, so that a read past them is seen.
    const Bytes stream(data + 4, data + size);
    Bytes ours;
    Bytes theirs;
    const bool ok = tolp::kernel::ZlibInflate(stream, expected, ours, &error);
    if (ok != ZlibReads(stream, expected, theirs)) std::abort();
    if (ok && ours != theirs) std::abort();
    if (!ok && error.empty()) std::abort();
    return 0;
  }
  const Bytes input(data + 1, data + size);
  Bytes stream;
  tolp::kernel::ZlibCompress(input, stream);
  Bytes back;
  if (!ZlibReads(stream, input.size(), back) || back != input) std::abort();
  if (!tolp::kernel::ZlibInflate(stream, input.size(), back, &error) || back != input) std::abort();
  return 0;
}
