// `tolp render --keys SESSION` (and trace's): a recorded session, or the session inside a state
// file, read for the presentation it is to play, and turned into the run's keys, clock, options
// and length.
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/kernel/file_read.h"
#include "engine/kernel/sha256.h"
#include "engine/runtime/session.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/render.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {

int ReadSessionOf(const std::string& path, const std::string& file, Session& out) {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  kernel::FileReadError error;
  // A state file holds its run besides the session, so it may be larger than a session.
  constexpr std::uint64_t kLimit = kernel::kMaxPresentationBytes + kMaxSessionBytes;
  if (!kernel::ReadWholeRegularFile(path, kLimit, data, size, &error)) {
    Say("--keys %s: cannot read: %s", path.c_str(), error.message.c_str());
    return kExitIo;
  }
  const std::span<const std::uint8_t> bytes(data.get(), size);
  Session session;
  std::string why;
  bool read = false;
  const bool state_file = LooksLikeStateFile(bytes);
  if (state_file) {
    StateFile state;
    read = ReadStateFile(bytes, state, &why);
    if (read) session = std::move(state.session);
  } else {
    read = ReadSession(std::string_view(reinterpret_cast<const char*>(data.get()), size), session,
                       &why);
  }
  if (!read) {
    Say("--keys %s: %s", path.c_str(), why.c_str());
    return kExitUsage;
  }

  // The session must be of the file played. A presentation that cannot be read is left to the
  // command, which says why when it loads it.
  std::unique_ptr<std::uint8_t[]> presentation;
  std::size_t presentation_size = 0;
  if (kernel::ReadWholeRegularFile(file, kernel::kMaxPresentationBytes, presentation,
                                   presentation_size, nullptr)) {
    const kernel::Sha256Digest digest = kernel::Sha256(presentation.get(), presentation_size);
    const bool same = state_file ? StateFileIsOf(StateFile{session, {}}, digest, &why)
                                 : SessionIsOf(session, digest, &why);
    if (!same) {
      Say("--keys %s: %s, not of %s", path.c_str(), why.c_str(), file.c_str());
      return kExitUsage;
    }
  }
  out = std::move(session);
  return kExitOk;
}

int ApplySession(const std::string& path, RenderOptions& options) {
  Session session;
  if (const int code = ReadSessionOf(path, options.file, session); code != kExitOk) return code;

  // The session's keys, then those of --key; its clock and script options.
  std::vector<KeyPress> keys = session.keys;
  keys.insert(keys.end(), options.keys.begin(), options.keys.end());
  options.keys = std::move(keys);
  options.clock_us = session.start_of_day_us;
  options.script_options = session.script_options;
  // Played up to its position: the render ends there unless --seconds says otherwise.
  if (!options.seconds && session.position_us && *session.position_us > 0) {
    const double position = static_cast<double>(*session.position_us) / 1e6;
    if (position > kMaxRenderSeconds) {
      Warn("--keys %s was played for %.2f s; the render ends at %g s", path.c_str(), position,
           kMaxRenderSeconds);
    }
    options.seconds = std::min(position, kMaxRenderSeconds);
    if (options.at && *options.at > *options.seconds) options.seconds = *options.at;
  }
  return kExitOk;
}

}  // namespace tolp::tool
