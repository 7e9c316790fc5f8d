// The latches each image of an archive leaves to the next, found in one pass over the codes
// whatever the number of images.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolp::graphics {

/// What following one image's codes does to the four latches: for each latch, the last byte
/// loaded into it, or none.
struct LatchLoads {
  std::array<std::uint8_t, 4> value{};
  std::array<bool, 4> loaded{};
};

/// Follows the codes of every image of a chunk from its first code byte (`starts`, in
/// increasing order, offsets into `chunk`) up to its end code or the end of the chunk, as the
/// image decoder reads them, and returns the latch loads of each. An image's codes may run on
/// into the records after it; where two images' codes meet at the start of one code they read
/// the same codes from there on, so each code of the chunk is followed at most once. Adds the
/// number of codes followed to `codes_followed`.
std::vector<LatchLoads> FollowLatchLoads(const std::uint8_t* chunk, std::size_t length,
                                         const std::vector<std::size_t>& starts,
                                         std::uint64_t* codes_followed);

}  // namespace tolp::graphics
