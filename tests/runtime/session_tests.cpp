// Sessions and state files: what is written reads back exactly (microsecond times, options,
// names), a session replayed gives the run it recorded, and files that are damaged, newer or of
// another presentation are refused with their reason.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/keyboard.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/session.h"
#include "tests/support/playback_fixtures.h"

namespace tolp {
namespace {

using testing::Bytes;

// Builds sessions and saved runs, puts them through the writers and readers, and compares the
// result or the reason for refusal. The helpers come first: SomeSession fills a session with
// awkward values, ExpectSame compares two field by field, Loaded gives a playback with a
// presentation in it, and SaveAt runs one to a moment and wraps its state in a state file. The
// refusal tests start from one good text or file and spoil a single place in it, so they depend on
// the exact spelling and byte positions the writers produce. Each test makes its own data and can
// run alone.
KeyPress Key(const char* name, std::int64_t at_us, std::int64_t hold_us) {
  KeyPress k;
  // EXPECT, since an ASSERT needs a function that returns void; a misspelt name is reported and
  // the press is returned all the same.
  EXPECT_TRUE(ParseKeyName(name, k)) << name;
  k.at_us = at_us;
  k.hold_us = hold_us;
  return k;
}

Session SomeSession() {
  Session s;
  // The quotes must be escaped in JSON and the last character takes several bytes in UTF-8, so
  // both paths of the string writer are used.
  s.file_name = "demo \"night\" 夜.tlp";
  s.sha256 = kernel::Sha256(reinterpret_cast<const std::uint8_t*>("x"), 1);
  // The tab and the backslash need escapes of their own. "-a1" is also the text that the refusal
  // cases replace with bad bytes.
  s.script_options = {"-a1", "-x", "-n夜\t\\"};
  // 86399.999999 s, the last microsecond a start of day may have, as 86400 is refused. LL keeps
  // the product out of a 32-bit int, which it would overflow.
  s.start_of_day_us = 86399LL * 1000000 + 999999;
  // The presses are not in order of time ("enter" at about 5 s follows "7" at a full day), so the
  // comparison by index also shows that the order is kept. Times run from 0 to 86400 s, both ends
  // accepted. The refusal cases look for the time of "q" (123.456789) and the hold of "enter"
  // (0.000002) in the written text: change these values and those searches fail.
  s.keys = {Key("space", 0, 1), Key("f10", 1, 999999), Key("q", 123456789, 100000),
            Key("7", 86400LL * 1000000, 86400LL * 1000000), Key("enter", 5000001, 2)};
  s.position_us = 3723000001;
  return s;
}

// Must return void because of the ASSERT on the sizes, which keeps the loop from indexing past the
// shorter list. That ASSERT leaves only this helper; the calling test goes on.
void ExpectSame(const Session& got, const Session& want) {
  EXPECT_EQ(got.file_name, want.file_name);
  EXPECT_EQ(got.sha256, want.sha256);
  EXPECT_EQ(got.script_options, want.script_options);
  EXPECT_EQ(got.start_of_day_us, want.start_of_day_us);
  EXPECT_EQ(got.position_us, want.position_us);
  ASSERT_EQ(got.keys.size(), want.keys.size());
  for (std::size_t i = 0; i < got.keys.size(); ++i) {
    EXPECT_EQ(got.keys[i].name, want.keys[i].name) << i;
    EXPECT_EQ(got.keys[i].at_us, want.keys[i].at_us) << i;
    EXPECT_EQ(got.keys[i].hold_us, want.keys[i].hold_us) << i;
    // On the wanted side these two were set by ParseKeyName. They must agree as well as the name,
    // or a replay could press another key under the right name.
    EXPECT_EQ(got.keys[i].virtual_key, want.keys[i].virtual_key) << i;
    EXPECT_EQ(got.keys[i].character, want.keys[i].character) << i;
  }
}

TEST(Session, WrittenAndReadBackEveryFieldIsExact) {
  const Session want = SomeSession();
  std::string text, error;
  ASSERT_TRUE(WriteSession(want, text, &error)) << error;
  EXPECT_NE(text.find("\"schema\": \"tolp-session/1\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"at\": 123.456789"), std::string::npos) << text;  // seconds
  Session got;
  ASSERT_TRUE(ReadSession(text, got, &error)) << error << "\n" << text;
  ExpectSame(got, want);

  // The variable got still holds the full session from above, so this read also shows that old
  // keys, options and position are replaced and not left behind.
  Session bare;  // no keys, no options, no position
  ASSERT_TRUE(WriteSession(bare, text, &error)) << error;
  ASSERT_TRUE(ReadSession(text, got, &error)) << error << "\n" << text;
  ExpectSame(got, bare);
}

TEST(Session, TimesAreReadAsDecimalsToTheNearestMicrosecond) {
  // Halves go up: 0.0000005 s is 0.5 microseconds and gives 1, while 0.4999 gives 0. The exponent
  // counts before the rounding: 0.00000000001e6 is 0.00001 s, thus 10 microseconds, where rounding
  // the digits first would give 0.
  const struct {
    const char* number;
    std::int64_t us;
  } cases[] = {{"0.1", 100000},           {"1.5", 1500000},       {"15e-1", 1500000},
               {"0.0000005", 1},          {"0.0000004999", 0},    {"2.9999999", 3000000},
               {"1E2", 100000000},        {"0.000001", 1},        {"86400", 86400000000},
               {"123.456789", 123456789}, {"0.00000000001e6", 10}};
  for (const auto& c : cases) {
    // The number goes into the position because that member takes both 0 and 86400; a hold of 0
    // would be refused. The digest is filled to 64 digits to pass the check of its length.
    const std::string text =
        std::string(R"({"schema": "tolp-session/1", "presentation": {"file": "", "sha256": ")") +
        std::string(64, '0') + R"("}, "options": {"script": [], "start_of_day": 0}, "keys": [],)" +
        " \"position\": " + c.number + "}";
    Session s;
    std::string error;
    ASSERT_TRUE(ReadSession(text, s, &error)) << c.number << ": " << error;
    EXPECT_EQ(s.position_us, c.us) << c.number;
  }
}

TEST(Session, DamagedNewerAndForeignTextsAreRefusedWithTheirReason) {
  std::string good;
  ASSERT_TRUE(WriteSession(SomeSession(), good, nullptr));
  // Replaces the first occurrence only. If the writer's spelling changes and the text is not
  // found, that is reported here, and the good text comes back unspoilt, so its case fails too
  // instead of passing for nothing.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Reasons are fragments searched for in the message, so the wording around them may change.
  // ShortDigest really puts a digit in front, making 65 instead of 64; NoKeys renames the member,
  // so the unknown name is what gets reported.
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"Empty", "", "not a session file"},
      {"NotJson", "tolp session", "not a session file"},
      {"Cut", good.substr(0, good.size() / 2), "not a session file"},
      {"TextAfter", good + "{}", "not a session file: text after the end"},
      {"NotAnObject", "[1, 2]", "not a session file: not a JSON object"},
      {"AnotherSchema", R"({"schema": "tolp-info/1"})", "not a session file: its schema"},
      {"Newer", replaced("tolp-session/1", "tolp-session/2"),
       "this session was written by a newer version of Tolp (tolp-session/2)"},
      {"UnknownMember", replaced("\"keys\"", "\"extra\": 1, \"keys\""), "unknown member \"extra\""},
      {"Twice", replaced("\"keys\"", "\"options\": {}, \"keys\""), "appears twice"},
      {"NoKeys", replaced("\"keys\"", "\"keyz\""), "unknown member"},
      {"ShortDigest", replaced("\"sha256\": \"", "\"sha256\": \"0"), "64 lower-case hex"},
      {"UnknownKey", replaced("\"key\": \"q\"", "\"key\": \"f11\""), "unknown key \"f11\""},
      {"UpperCaseKey", replaced("\"key\": \"q\"", "\"key\": \"Q\""), "unknown key \"Q\""},
      {"NegativeTime", replaced("\"at\": 123.456789", "\"at\": -1"), "\"at\" must be"},
      {"NoHold", replaced("\"hold\": 0.000002", "\"hold\": 0"), "\"hold\" must be"},
      {"TooLate", replaced("\"at\": 123.456789", "\"at\": 86400.000001"), "at most 86400"},
      {"DayPastMidnight", replaced("\"start_of_day\": 86399.999999", "\"start_of_day\": 86400"),
       "below 86400"},
      {"TimeAsText", replaced("\"at\": 123.456789", "\"at\": \"1\""), "\"at\" must be a number"},
      {"NotUtf8", replaced("-a1", "-a\xff"), "not UTF-8"},
      {"LoneSurrogate", replaced("-a1", "\\ud800"), "surrogate"},
      {"ControlCharacter", replaced("-a1", "-a\x01"), "control character"},
      {"Deep", std::string(100, '[') + std::string(100, ']'), "nested too deep"},
      {"TooManyValues",
       "[" +
           [] {
             // One "0" and kMaxSessionValues times ",0" make one number more than the limit. The
             // list is flat, so the limit on nesting cannot be what refuses it.
             std::string many = "0";
             for (std::size_t i = 0; i < kMaxSessionValues; ++i) many += ",0";
             return many;
           }() +
           "]",
       "more values than a session holds"},
  };
  for (const auto& c : cases) {
    Session s;
    // A marker: a refused text must leave the caller's session as it was, so a reader that filled
    // it in while parsing would be caught.
    s.file_name = "untouched";
    std::string error;
    EXPECT_FALSE(ReadSession(c.text, s, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(s.file_name, "untouched") << c.name;
  }
}

TEST(Session, OfAnotherPresentationSaysWhichOneItIs) {
  const Session s = SomeSession();
  std::string error;
  EXPECT_TRUE(SessionIsOf(s, s.sha256, &error));
  kernel::Sha256Digest other = s.sha256;
  // Flipping one bit gives a digest that differs whatever the first byte was.
  other[0] ^= 1;
  EXPECT_FALSE(SessionIsOf(s, other, &error));
  EXPECT_EQ(error, "this session is of another presentation: " + s.file_name + " (SHA-256 " +
                       Sha256Hex(s.sha256) + ")");
}

TEST(Session, WhatTheFormatCannotHoldIsNotWritten) {
  // Each change breaks one rule of a session that can otherwise be written. They are plain
  // function pointers, so the lambdas can capture nothing. TooManyKeys fills up with copies of a
  // valid press, leaving the count as the only fault.
  const struct {
    const char* name;
    void (*change)(Session&);
  } cases[] = {
      {"OptionNotUtf8", [](Session& s) { s.script_options.push_back("-x\x82\xa0"); }},
      {"KeyWithoutName", [](Session& s) { s.keys[0].name.clear(); }},
      {"NoHold", [](Session& s) { s.keys[0].hold_us = 0; }},
      {"NegativeTime", [](Session& s) { s.keys[1].at_us = -1; }},
      {"PositionPastADay", [](Session& s) { s.position_us = kMaxSessionMicros + 1; }},
      {"TooManyKeys", [](Session& s) { s.keys.resize(kMaxSessionKeys + 1, s.keys[0]); }},
  };
  for (const auto& c : cases) {
    Session s = SomeSession();
    c.change(s);
    // The output must be touched only on success; a half-written text would replace this marker.
    std::string text = "kept", error;
    EXPECT_FALSE(WriteSession(s, text, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(text, "kept") << c.name;
  }
  // A file name is only shown: its stray bytes become U+FFFD.
  Session s = SomeSession();
  // The byte 0xFF occurs nowhere in UTF-8. In an option such a byte refuses the whole session,
  // here it becomes three bytes (EF BF BD), so this name does not read back as it was given.
  s.file_name = "a\xff.tlp";
  std::string text;
  ASSERT_TRUE(WriteSession(s, text, nullptr));
  Session back;
  ASSERT_TRUE(ReadSession(text, back, nullptr));
  EXPECT_EQ(back.file_name, "a\xEF\xBF\xBD.tlp");
}

// LoadBytes takes over the array it is given, so the file is copied first and the same bytes can
// be loaded again for a second playback. A failed load is reported, yet the playback is still
// returned.
std::unique_ptr<Playback> Loaded(const Bytes& file) {
  auto playback = std::make_unique<Playback>(Playback::Settings{});
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  EXPECT_EQ(playback->LoadBytes(std::move(data), file.size()), 1);
  return playback;
}

// A run with keys, saved as a session and replayed in a fresh playback, is the same run: the
// two save the same state at the end.
TEST(Session, ReplayedTheRunIsTheOneRecorded) {
  const Bytes file = testing::KeysPresentation();
  auto played = Loaded(file);
  Session session;
  session.file_name = "keys.tlp";
  session.sha256 = played->file_sha256();
  for (const KeyEvent& e : testing::SomeKeys()) {
    KeyPress k;
    ASSERT_TRUE(KeyPressOf(e, k));
    // Schedules the event made from the named press, not the fixture's own, so the recorded run
    // gets exactly what the session will hold.
    played->ScheduleKey(k.event());
    session.keys.push_back(k);
  }
  session.position_us = 3'000'000;  // where the driver had advanced it
  played->AdvanceTo(*session.position_us);

  std::string text, error;
  ASSERT_TRUE(WriteSession(session, text, &error)) << error;
  Session read;
  ASSERT_TRUE(ReadSession(text, read, &error)) << error;
  auto replay = Loaded(file);
  ASSERT_TRUE(SessionIsOf(read, replay->file_sha256(), &error)) << error;
  // The keys go in before the clock moves, as they did in the recorded run.
  ScheduleSessionKeys(read, *replay);
  replay->AdvanceTo(*read.position_us);
  EXPECT_EQ(replay->SaveState(), played->SaveState());

  auto without_keys = Loaded(file);  // the keys made a difference
  without_keys->AdvanceTo(*read.position_us);
  // Without this check the equality above would also hold for a presentation that ignores its
  // keys.
  EXPECT_NE(without_keys->SaveState(), played->SaveState());
}

TEST(KeyName, EveryKeyOfTheGrammarHasItsNameBack) {
  std::vector<std::string> names = {"space", "enter", "tab"};
  for (int n = 1; n <= 10; ++n) names.push_back("f" + std::to_string(n));
  for (char c = 'a'; c <= 'z'; ++c) names.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
  // 49 names: 3 words, 10 function keys, 26 letters and 10 digits. Each goes from name to press to
  // event and back, so the event alone must tell the keys apart.
  for (const std::string& name : names) {
    KeyPress k;
    ASSERT_TRUE(ParseKeyName(name, k)) << name;
    EXPECT_EQ(KeyNameOf(k.event()), name);
  }
  KeyEvent none;
  // One past F10, the last function key with a name, in line with "f11" being refused in a
  // session.
  none.virtual_key = kernel::kVkF10 + 1;
  EXPECT_EQ(KeyNameOf(none), "");
  // No virtual key, so the answer rests on the character alone.
  none.virtual_key = -1;
  none.character = 'A';  // typed characters are lower case
  EXPECT_EQ(KeyNameOf(none), "");
}

// ---- State files.

struct SavedRun {
  // Kept so that a test can load a fresh playback of the same presentation.
  Bytes file;
  std::vector<std::uint8_t> state;
  Session session;
  std::vector<std::uint8_t> bytes;  // the state file
};

SavedRun SaveAt(std::int64_t t_us) {
  SavedRun run;
  run.file = testing::KeysPresentation();
  auto playback = Loaded(run.file);
  for (const KeyEvent& e : testing::SomeKeys()) playback->ScheduleKey(e);
  playback->AdvanceTo(t_us);
  run.state = playback->SaveState();
  run.session.file_name = "keys.tlp";
  run.session.sha256 = playback->file_sha256();
  // Written by hand and not the keys scheduled above. The session in a state file is only compared
  // here, never replayed, so the two need not match.
  run.session.keys = {Key("space", 400000, 100000)};
  // The playback's own clock, not t_us, so the position belongs to the state just saved even where
  // the two differ.
  run.session.position_us = playback->now_us();
  std::string error;
  EXPECT_TRUE(WriteStateFile(run.session, run.state, run.bytes, &error)) << error;
  return run;
}

TEST(StateFile, ReadBackItGivesTheSessionAndTheRunThatRestores) {
  const SavedRun run = SaveAt(1'700'000);
  ASSERT_TRUE(LooksLikeStateFile(run.bytes));
  // The presentation's digest is readable in the file itself.
  EXPECT_EQ(std::string(run.bytes.begin() + 16, run.bytes.begin() + 80),
            Sha256Hex(run.session.sha256));
  StateFile read;
  std::string error;
  ASSERT_TRUE(ReadStateFile(run.bytes, read, &error)) << error;
  ExpectSame(read.session, run.session);
  EXPECT_EQ(read.state, run.state);
  // No keys are scheduled on this playback: whatever the run's keys did has to come out of the
  // state.
  auto fresh = Loaded(run.file);
  ASSERT_TRUE(StateFileIsOf(read, fresh->file_sha256(), &error)) << error;
  ASSERT_TRUE(fresh->RestoreState(read.state, &error)) << error;
  // Saved again without advancing in between, since a step of the clock could change the state;
  // any part lost in restoring shows up as differing bytes.
  EXPECT_EQ(fresh->SaveState(), run.state);
}

TEST(StateFile, DamagedNewerAndForeignFilesAreRefusedWithTheirReason) {
  const SavedRun run = SaveAt(900'000);
  // Works on a copy, so run.bytes stays whole for the other cases and the good read at the end.
  const auto changed = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> bytes = run.bytes;
    bytes[at] = value;
    return bytes;
  };
  std::string session_text;
  ASSERT_TRUE(WriteSession(run.session, session_text, nullptr));
  // Byte 14 carries the format number. Nothing else in the file is adjusted to it, and the reason
  // must still be the newer format, not damage.
  std::vector<std::uint8_t> newer = changed(14, 2);
  // CutInHeader keeps 40 bytes and so ends inside the digest, which fills bytes 16 to 79. Changed
  // flips a bit with XOR, so the byte differs whatever it was. HugeSessionLength asks only for
  // "damaged", leaving open which check notices it.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"Empty", {}, "not a state file"},
      {"ASession", std::vector<std::uint8_t>(session_text.begin(), session_text.end()),
       "not a state file"},
      {"MagicTextMode", changed(10, '\n'), "not a state file"},
      {"Newer", newer, "this state file was written by a newer version of Tolp (format 2)"},
      {"Cut", std::vector<std::uint8_t>(run.bytes.begin(), run.bytes.end() - 9),
       "the state file is damaged: it is cut short"},
      {"CutInHeader", std::vector<std::uint8_t>(run.bytes.begin(), run.bytes.begin() + 40),
       "the state file is damaged: it is cut short"},
      {"Changed", changed(run.bytes.size() / 2, run.bytes[run.bytes.size() / 2] ^ 0x10),
       "the state file is damaged: its check sum"},
      {"HugeSessionLength", changed(83, 0xFF), "the state file is damaged"},
  };
  for (const auto& c : cases) {
    StateFile read;
    std::string error;
    EXPECT_FALSE(ReadStateFile(c.bytes, read, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }

  StateFile read;
  std::string error;
  // The undamaged file must read first, so that the refusal below can only come from the digest.
  ASSERT_TRUE(ReadStateFile(run.bytes, read, &error)) << error;
  auto other = Loaded(testing::GraphicsPresentation());
  EXPECT_FALSE(StateFileIsOf(read, other->file_sha256(), &error));
  // The name and digest are those stored with the state, telling the user which presentation to
  // open, not those of the one that is loaded.
  EXPECT_EQ(error, "this state is of another presentation: keys.tlp (SHA-256 " +
                       Sha256Hex(run.session.sha256) + ")");
}

}  // namespace
}  // namespace tolp
