// Fuzz target: the readers of session files and state files. The first byte chooses: even, the
// rest is a session's text; 1 (mod 4), the rest is a state file as it is; 3 (mod 4), the rest is
// a state file whose check sum is put right first, so that changes reach the session inside it
// and the saved run. What a reader accepts must write back and read again to the same session,
// and a state file's run is restored into a playback of the file it was saved from (refused or
// restored, never read outside a buffer) and run on.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/playback.h"
#include "engine/runtime/session.h"
#include "fuzz/fuzz_support.h"

namespace {

using tolp::Playback;
using tolp::Session;

const tolp::fuzzing::Bytes& File() {
  static const tolp::fuzzing::Bytes file = [] {
    tolp::fuzzing::InstallFuzzOptions();
    return tolp::fuzzing::SmallPresentation(tolp::fuzzing::kSessionFuzzScript);
  }();
  return file;
}

bool Same(const Session& a, const Session& b) {
  if (a.file_name != b.file_name || a.sha256 != b.sha256 || a.script_options != b.script_options ||
      a.start_of_day_us != b.start_of_day_us || a.position_us != b.position_us ||
      a.keys.size() != b.keys.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.keys.size(); ++i) {
    const tolp::KeyPress& x = a.keys[i];
    const tolp::KeyPress& y = b.keys[i];
    if (x.name != y.name || x.at_us != y.at_us || x.hold_us != y.hold_us ||
        x.virtual_key != y.virtual_key || x.character != y.character) {
      return false;
    }
  }
  return true;
}

// An accepted session writes back, and what is written reads back to the same session.
void CheckRoundTrip(const Session& session) {
  std::string text, error;
  if (!tolp::WriteSession(session, text, &error)) std::abort();
  Session again;
  if (!tolp::ReadSession(text, again, &error) || !Same(session, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (std::size_t{1} << 20)) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string error;
  if (mode % 2 == 0) {
    Session session;
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (tolp::ReadSession(text, session, &error)) {
      CheckRoundTrip(session);
    } else if (error.empty()) {
      std::abort();  // a refusal always says why
    }
    return 0;
  }

  std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
  if (mode % 4 == 3 && bytes.size() >= 4) {
    const uLong crc = crc32(0L, bytes.data(), static_cast<uInt>(bytes.size() - 4));
    for (int i = 0; i < 4; ++i) {
      bytes[bytes.size() - 4 + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(crc >> (8 * i));
    }
  }
  tolp::StateFile file;
  if (!tolp::ReadStateFile(bytes, file, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  CheckRoundTrip(file.session);
  const tolp::fuzzing::Bytes& presentation = File();
  Playback playback(Playback::Settings{});
  if (!playback.LoadBytes(tolp::fuzzing::CopyExact(presentation.data(), presentation.size()),
                          presentation.size())) {
    std::abort();
  }
  if (!tolp::StateFileIsOf(file, playback.file_sha256(), &error)) return 0;
  if (playback.RestoreState(file.state, &error)) {
    tolp::ScheduleSessionKeys(file.session, playback);
    playback.AdvanceTo(playback.now_us() + 500'000, 20'000);
    playback.TakeAudio();
  }
  return 0;
}
