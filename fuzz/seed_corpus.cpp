// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from our own fixtures:
// scripts that use every statement and value term, the small archives, and whole files.
//   seed_corpus <corpus directory>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/deflate.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/session.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/presentation_builder.h"

namespace {

using tolp::fuzzing::Bytes;

// One script per area of the language; each is short and ends in a halt or a wait.
const std::vector<std::string> kScripts = {
    // Variables and arithmetic, values read and ignored.
    "=a1,5 +a1,@1 -a2,3 *a1,@1*2+1 /a1,3 %a1,4 &a1,7 ^a1,2 |a1,8 =a3,@@1 exx1,2 pmxx1,2,3,4\\",
    // Loops, blocks, jumps, calls and returns.
    "#1 [3 =a1,@1+1 ] [<@1,9 +a1,1 ] [ +a2,1 ]=@2,3 {=@1,9 =a5,1 }else{ =a5,2 }\n"
    "j=@5,1,2 #2 call 7 j9 #7 =a6,1 ret #9 {x =a7,1 } \\",
    // Graphics: boxes, clears, moves, copies, pages, mask, roll, lines.
    "gcls box 0,0,639,479,1,0,1,0 pw1 box10,10,100,100,0,1,1,1 move0,0,50,50,200,200 o2x u2o\n"
    "mask 10,10,600,380 roll 3,1 roll 2 pd1 pd0 line2 line4 cls gon gofx \\",
    // Images and palettes.
    "pax_0,1,2,3 pax0 pax1,8 tone 4 d0 d1,5 d2,3,100 d1,-2,-50 d7 gon \\",
    // Sounds: start, stop, wait, rate, the playing term.
    "pcx0. pcx1,2. pcx2,3 rate 22050 =a1,p psx1 pwt2 pcx0,7, pwt1 ps x255 pwt255 \\",
    // Timing: time scale, timer, timed waits.
    "count 2 tc t5 tc10c20 t 3c4 =a1,t \\",
    // Value terms: keys, options, random numbers.
    "=a1,kSRTF1F0Aab =a2,o2x =a3,ox =a4,oxf =a5,osf =a6,r100 =a7,R0 =a8,@-1 =a9,@257 \\",
    // A loop that keeps drawing and waiting, stopped only from outside.
    "pcx0,0, [ box 0,0,@1,@1,1,1,0,0 +a1,7 t1 ]",
    // Comments and the end of the data without a halt.
    "; a comment\n: another\r\n=a1,1 ;no line feed at the end",
};

// An input of capi_fuzz: its flags byte, the script options, the calls, then the script or file.
Bytes CapiInput(std::uint8_t flags, const std::vector<std::string>& options, const Bytes& calls,
                const Bytes& rest) {
  Bytes out = {flags, static_cast<std::uint8_t>(options.size())};
  for (const std::string& o : options) {
    out.push_back(static_cast<std::uint8_t>(o.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  out.push_back(static_cast<std::uint8_t>(calls.size() & 0xff));
  out.push_back(static_cast<std::uint8_t>(calls.size() >> 8));
  out.insert(out.end(), calls.begin(), calls.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Calls on the first handle (0x80 added: on the second): advance 1.2 s, take every form of the
// frame and the sound, save, run on, restore the saved state and an edited one, describe and
// check, schedule and press keys, pause and resume around an advance, restart, and close.
const Bytes kCapiCalls = {
    0,  0x20, 0x4e, 0xff,                             // advance 1.2 s, up to 4081 statements
    2,  15,                                           // take the frame, RGB, RGBA and a copy
    3,                                                // take the sound
    8,                                                // save
    0,  0x10, 0x27, 0x40,                             // advance 0.6 s
    2,  1,    9,    2,    1,                          // take, restore the saved state, take
    11, 2,    0x40, 0x00, 0x55, 0x80, 0x00, 0x01, 0,  // restore an edited state
    12, 4,    'T',  'O',  'L',  'P',                  // restore four bytes
    13,                                               // describe, check, checksum
    4,  1,    10,   3,                                // schedule "0.2:f1"
    4,  0,    8,    '1',  ':',  'q',  ':',  'x',  ' ', '5', '0',  // a key press that does not read
    5,  3,    0,                                                  // space down
    6,  1,    0,    0x10, 0x27, 0x10, 6,    0,                    // pause, advance, resume
    1,  0x10, 0x27, 0,                                            // the clock 0.6 s on
    7,  0,    0x20, 0x4e, 0x40, 2,    3,                          // restart, advance, take
    14, 1,    17,   15,   0,    0x10, 0x27, 0x10,  // open again, close, advance the empty handle
};

// The inputs of session_fuzz: a session of the fuzz presentation with keys, options and a
// position (mode byte 0), and state files of it saved mid-run (modes 1 and 3).
std::vector<std::pair<std::string, Bytes>> SessionInputs() {
  const Bytes file = tolp::fuzzing::SmallPresentation(tolp::fuzzing::kSessionFuzzScript);
  tolp::Playback playback(tolp::Playback::Settings{});
  if (!playback.LoadBytes(tolp::fuzzing::CopyExact(file.data(), file.size()), file.size())) {
    return {};
  }
  tolp::Session session;
  session.file_name = "session.tlp";
  session.sha256 = playback.file_sha256();
  session.script_options = {"-a1", "-x"};
  session.start_of_day_us = 45'296'000'001;
  for (const char* press : {"0.4:space", "1.25:7", "2.1:space:0.3", "3:f10:0.000001"}) {
    tolp::KeyPress k;
    if (!tolp::ParseKeyPress(press, k, nullptr)) return {};
    session.keys.push_back(k);
    playback.ScheduleKey(k.event());
  }
  playback.AdvanceTo(1'700'000);
  session.position_us = playback.now_us();
  std::string text;
  std::vector<std::uint8_t> state;
  if (!tolp::WriteSession(session, text, nullptr) ||
      !tolp::WriteStateFile(session, playback.SaveState(), state, nullptr)) {
    return {};
  }
  Bytes as_text{0};
  as_text.insert(as_text.end(), text.begin(), text.end());
  Bytes as_state{1}, fixed{3};
  as_state.insert(as_state.end(), state.begin(), state.end());
  fixed.insert(fixed.end(), state.begin(), state.end());
  return {{"session", as_text}, {"state_file", as_state}, {"state_file_checked", fixed}};
}

// The inputs of inflate_fuzz: zlib streams with the length they give (a fixed-code block, blocks
// with their own codes, stored blocks, nothing), and data for its deflater.
std::vector<std::pair<std::string, Bytes>> InflateInputs() {
  Bytes text;
  for (int i = 0; i < 60; ++i)
    for (const char c : "a state of the run " + std::to_string(i * 37) + ";") text.push_back(c);
  Bytes noise(600);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  Bytes words;  // runs and repeats, as the states' fields have them
  for (int i = 0; i < 400; ++i) words.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? i : 0));
  const std::vector<std::pair<std::string, Bytes>> data = {
      {"short", Bytes(text.begin(), text.begin() + 12)},
      {"text", text},
      {"noise", noise},
      {"words", words},
      {"empty", {}}};
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& [name, bytes] : data) {
    Bytes input = {0, static_cast<std::uint8_t>(bytes.size()),
                   static_cast<std::uint8_t>(bytes.size() >> 8), 0};
    tolp::kernel::ZlibCompress(bytes, input);
    out.emplace_back("stream_" + name, input);
  }
  Bytes deflate = {1};
  deflate.insert(deflate.end(), text.begin(), text.end());
  out.emplace_back("deflate_text", deflate);
  return out;
}

bool Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_corpus <corpus directory>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  for (const char* target :
       {"load_fuzz", "interpreter_fuzz", "graphics_archive_fuzz", "sound_archive_fuzz", "tool_fuzz",
        "capi_fuzz", "session_fuzz", "inflate_fuzz"}) {
    fs::create_directories(root / target);
  }
  bool ok = true;
  for (std::size_t i = 0; i < kScripts.size(); ++i) {
    const Bytes script(kScripts[i].begin(), kScripts[i].end());
    ok &= Write(root / "interpreter_fuzz" / ("script" + std::to_string(i)), script);
    ok &= Write(root / "load_fuzz" / ("file" + std::to_string(i)),
                tolp::fuzzing::SmallPresentation(kScripts[i]));
  }
  // Whole files with other shapes: no chunks, a header with CR LF lines and a mark number, two
  // archives of each kind.
  ok &= Write(root / "load_fuzz" / "no_chunks",
              tolp::testing::PresentationBuilder().Script("box0,0,9,9,1,1,1,1\\").Build());
  ok &= Write(root / "load_fuzz" / "header_variants",
              tolp::testing::PresentationBuilder()
                  .Header("12 0.5 title\r\nblock one\r\n.  12 words\r\n..\r\n")
                  .Script("d0\\")
                  .Chunk(tolp::fuzzing::SmallGraphicsArchive())
                  .Build());
  ok &= Write(root / "load_fuzz" / "two_of_each", tolp::testing::PresentationBuilder()
                                                      .Script("pcx3. d2 \\")
                                                      .Chunk(tolp::fuzzing::SmallSoundArchive())
                                                      .Chunk(tolp::fuzzing::SmallGraphicsArchive())
                                                      .Chunk(tolp::fuzzing::SmallSoundArchive())
                                                      .Chunk(tolp::fuzzing::SmallGraphicsArchive())
                                                      .Build());
  // The tool's commands read whole files: a few of the load's, with every kind of chunk.
  for (const char* name : {"file3", "header_variants", "two_of_each"}) {
    std::error_code ec;
    fs::copy_file(root / "load_fuzz" / name, root / "tool_fuzz" / name,
                  fs::copy_options::overwrite_existing, ec);
    ok &= !ec;
  }
  ok &= Write(root / "graphics_archive_fuzz" / "small", tolp::fuzzing::SmallGraphicsArchive());
  Bytes junk = tolp::fuzzing::SmallGraphicsArchive();
  junk.insert(junk.begin() + 40, {0x07, 0x33, 0x44});  // junk before a record: resynchronisation
  ok &= Write(root / "graphics_archive_fuzz" / "resync", junk);
  Bytes empty = {'A', 'K', '5'};
  empty.resize(40, 0);
  ok &= Write(root / "graphics_archive_fuzz" / "empty", empty);
  ok &= Write(root / "sound_archive_fuzz" / "small", tolp::fuzzing::SmallSoundArchive());
  Bytes no_end = tolp::fuzzing::SmallSoundArchive();
  no_end.pop_back();  // the chunk ends without an end record
  ok &= Write(root / "sound_archive_fuzz" / "no_end", no_end);
  // The C face: a few scripts in the small presentation, the fixed presentation on two handles
  // (each restoring the other's state), a whole file, and a file that does not load.
  for (std::size_t i : {std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{7}}) {
    const Bytes script(kScripts[i].begin(), kScripts[i].end());
    ok &= Write(root / "capi_fuzz" / ("script" + std::to_string(i)),
                CapiInput(0, {"-x12", "-sfast"}, kCapiCalls, script));
  }
  Bytes two = kCapiCalls;
  for (std::uint8_t op : {std::uint8_t{0x80}, std::uint8_t{0x20}, std::uint8_t{0x4e},
                          std::uint8_t{0xff}, std::uint8_t{0x88}, std::uint8_t{10},
                          std::uint8_t{0x8a}, std::uint8_t{0x82}, std::uint8_t{3}}) {
    two.push_back(op);
  }
  ok &= Write(root / "capi_fuzz" / "two_handles", CapiInput(3 | 4 | 8, {"-f"}, two, {}));
  ok &= Write(root / "capi_fuzz" / "whole_file",
              CapiInput(2 | 16, {}, kCapiCalls, tolp::fuzzing::SmallPresentation(kScripts[4])));
  ok &= Write(root / "capi_fuzz" / "not_a_file", CapiInput(2, {}, kCapiCalls, {'T', 'L', 'P'}));
  const auto sessions = SessionInputs();
  ok &= !sessions.empty();
  for (const auto& [name, bytes] : sessions) ok &= Write(root / "session_fuzz" / name, bytes);
  for (const auto& [name, bytes] : InflateInputs())
    ok &= Write(root / "inflate_fuzz" / name, bytes);
  if (!ok) {
    std::fprintf(stderr, "seed_corpus: could not write the corpus under %s\n", root.c_str());
    return 1;
  }
  return 0;
}
