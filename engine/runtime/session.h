// Recorded sessions ("tolp-session/1" JSON) and state files (a saved run with its session): the
// writers and the strict readers that the players, `tolp render --keys` and the C face share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/kernel/sha256.h"
#include "engine/runtime/key_press.h"

namespace tolp {

class Playback;

/// A session file is JSON text (UTF-8, members in any order, no others):
///
///   {
///     "schema": "tolp-session/1",
///     "presentation": {"file": "demo.tlp", "sha256": "<64 lower-case hex digits>"},
///     "options": {"script": ["-a1", "-x"], "start_of_day": 43200},
///     "keys": [{"at": 1.5, "key": "space", "hold": 0.1}, ...],
///     "position": 12.25
///   }
///
/// Times are seconds of script time (0: the moment the first statement can run), written with
/// at most six decimals so that microseconds come back exactly; "start_of_day" is the time of
/// day, in seconds since midnight (below 86400), that the clock read at script time 0; "key" is a
/// key name of the --key grammar; "position" (optional) is where the run was when the session was
/// saved. "script" are the script options as the player's command line gave them.
inline constexpr std::string_view kSessionSchema = "tolp-session/1";
inline constexpr int kSessionVersion = 1;
/// The bounds a session's times keep to (a day of script time) and the size a reader accepts.
inline constexpr std::int64_t kMaxSessionMicros = 86400LL * 1000000;
inline constexpr std::size_t kMaxSessionBytes = std::size_t{16} << 20;
/// The most keys a session holds (55 hours of a key a second); a reader also stops at
/// kMaxSessionValues JSON values, which bounds its memory whatever the text holds.
inline constexpr std::size_t kMaxSessionKeys = 200'000;
inline constexpr std::size_t kMaxSessionValues = 1'000'000;

struct Session {
  std::string file_name;  // the presentation's file name (without its folder), for the reader
  kernel::Sha256Digest sha256{};
  std::vector<std::string> script_options;
  std::int64_t start_of_day_us = kernel::VirtualClock::kNoon;
  std::vector<KeyPress> keys;  // name, at_us and hold_us are what the file holds
  std::optional<std::int64_t> position_us;
};

/// The session as JSON text. False, with the reason in `error`, when a script option is not
/// UTF-8, it has more than kMaxSessionKeys keys, a key has no name, or a time lies outside 0 to
/// kMaxSessionMicros (a hold: above 0). A file name that is not UTF-8 is written with U+FFFD for
/// its stray bytes.
bool WriteSession(const Session& session, std::string& out, std::string* error);

/// Reads a session file. False, with the reason in `error`, when the text is not a session
/// ("not a session file: ..."), was written by a newer version ("this session was written by a
/// newer version of Tolp (tolp-session/N)"), or is damaged ("the session file is damaged: ...").
/// `out` is changed only on success.
bool ReadSession(std::string_view text, Session& out, std::string* error);

/// True when `session` is of the presentation whose bytes have `digest`; otherwise false with
/// "this session is of another presentation: NAME (SHA-256 HEX)" in `error`.
bool SessionIsOf(const Session& session, const kernel::Sha256Digest& digest, std::string* error);

/// Schedules the session's keys on a stepped playback.
void ScheduleSessionKeys(const Session& session, Playback& playback);

/// `digest` as 64 lower-case hex digits.
std::string Sha256Hex(const kernel::Sha256Digest& digest);

/// A state file: a saved run (Playback::SaveState) with the session that led to it.
///
///   offset  size  field
///   0       14    "\x89TOLPSTATE\r\n\x1a\n" (a high byte, CR LF and ^Z show a damaged transfer)
///   14      2     format version (little-endian; kStateFileVersion)
///   16      64    the presentation's SHA-256 as lower-case hex digits, readable in the file
///   80      4     length N of the session (little-endian)
///   84      N     the session: file name, options, the keys so far, "position" the run's time
///   84+N    8     length M of the saved run (little-endian)
///   92+N    M     the saved run (engine/runtime/save_state.h)
///   92+N+M  4     CRC-32 (ISO 3309, as zlib's) of every byte before it (little-endian)
inline constexpr std::uint16_t kStateFileVersion = 1;
inline constexpr std::size_t kStateFileMagicSize = 14;
inline constexpr char kStateFileMagic[kStateFileMagicSize + 1] = "\x89TOLPSTATE\r\n\x1a\n";

struct StateFile {
  Session session;
  std::vector<std::uint8_t> state;  // the saved run
};

/// The state file of `state` (a playback's SaveState) and `session` (whose sha256 names the
/// file). False with the reason in `error` when the session cannot be written.
bool WriteStateFile(const Session& session, std::span<const std::uint8_t> state,
                    std::vector<std::uint8_t>& out, std::string* error);

/// Reads a state file. False, with the reason in `error`, when it is not one ("not a state
/// file"), of a newer format ("this state file was written by a newer version of Tolp (format
/// N)") or damaged ("the state file is damaged: ..."). The saved run's own checks are
/// Playback::RestoreState's. `out` is changed only on success.
bool ReadStateFile(std::span<const std::uint8_t> bytes, StateFile& out, std::string* error);

/// True when the state file's presentation is the one whose bytes have `digest`; otherwise
/// false with "this state is of another presentation: NAME (SHA-256 HEX)" in `error`.
bool StateFileIsOf(const StateFile& file, const kernel::Sha256Digest& digest, std::string* error);

/// True when `bytes` begin as a state file does (the magic), false for anything else (a
/// session, which is text, among them).
bool LooksLikeStateFile(std::span<const std::uint8_t> bytes);

}  // namespace tolp
