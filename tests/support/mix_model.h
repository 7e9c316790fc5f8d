// The mixing pass as tests call it, and written out literally, one output sample and one
// channel at a time, for checking the mixer against.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/sound/mixer.h"

namespace tolp::testing {

/// `count` samples of the mixing pass (MixChannels), into a buffer filled with 12345 first, so
/// that a sample the pass does not write shows.
inline std::vector<std::int16_t> Mix(sound::Mixer& mixer, std::size_t count) {
  std::vector<std::int16_t> out(count, 12345);
  sound::MixChannels(mixer, out.data(), count);
  return out;
}

struct ModelChannel {
  bool active = false;
  bool loop = false;
  double position = 0;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
};

/// One output sample: channels 0 to 7, signed bytes x 250, saturated sum; each channel moves on
/// by `step` and, once its position reaches its length, starts again at 0 or stops.
inline std::int16_t ModelSample(std::array<ModelChannel, sound::kChannelCount>& channels,
                                double step) {
  std::int32_t sum = 0;
  for (ModelChannel& c : channels) {
    if (!c.active) continue;
    sum += 250 * static_cast<std::int8_t>(c.data[static_cast<std::uint32_t>(c.position)]);
    c.position = c.position + step;
    if (static_cast<std::uint32_t>(c.position) >= c.length) {
      c.position = 0;
      if (!c.loop) c.active = false;
    }
  }
  return static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
}

}  // namespace tolp::testing
