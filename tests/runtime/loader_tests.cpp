// The loader: the prefix and header checks, the chunk walk and its failure paths, and the run
// state a load leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "engine/graphics/image_cache.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/loader.h"
#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"
#include "tests/support/sound_archive_builder.h"

namespace tolp {
namespace {

using testing::Bytes;
using testing::PresentationBuilder;
using testing::ScriptRunner;

// The presentation's buffers are all gone.
void ExpectNothingHeld(WorkArea& wa) {
  // Holds after a refused load of bytes as well as after a file that could not be opened, so the
  // tests of both kinds end in this check.
  EXPECT_EQ(wa.file.script_text, nullptr);
  EXPECT_EQ(wa.file.script_length, 0u);
  // Two pages, each with a work plane and a view plane: all four pointers must be null.
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(wa.graphics.pages.work_plane[p], nullptr);
    EXPECT_EQ(wa.graphics.pages.view_plane[p], nullptr);
  }
}

// One accepted header and what the loader must read from it. A mark_number of -1 means that the
// first mark line carries no number.
struct HeaderCase {
  const char* name;
  const char* header;
  const char* script;
  float header_number;
  float time_scale;
  int mark_number;
  int script_offset;  // offset of script_start from the start of the header text
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class AcceptedHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AcceptedHeader, Fields) {
  const HeaderCase& c = GetParam();
  ScriptRunner run;
  // ASSERT rather than EXPECT: after a failed load the fields below would describe nothing.
  ASSERT_TRUE(run.Load(PresentationBuilder().Header(c.header).Script(c.script).Build()))
      << run.wa().file.diagnostic.reason;
  const PresentationFile& f = run.wa().file;
  EXPECT_FLOAT_EQ(f.header_number, c.header_number);
  EXPECT_FLOAT_EQ(f.time_scale, c.time_scale);
  EXPECT_EQ(f.header_mark_number, c.mark_number);
  // The prefix takes 14 bytes and the header text follows it at once, so the Default case, with 12
  // bytes of header, has its script at 26.
  EXPECT_EQ(f.script_start, 14u + static_cast<unsigned>(c.script_offset));
  // A load leaves the interpreter standing on the first script byte, before a statement has run.
  EXPECT_EQ(run.wa().interp.script_cursor, f.script_start);
  EXPECT_FALSE(f.diagnostic.failed);
}

// The last number of a case is the length of its header, line ends included. For BlocksOfFreeText
// the lines take 4 + 4 + 5 + 10 + 2 + 6 + 2 = 33 bytes, and its ".5 x" line gives mark number 5.
// MarkNumberSaturates stops at the largest 32-bit signed value instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Loader, AcceptedHeader,
    ::testing::Values(
        HeaderCase{"Default", "1 1.0\n.\n.\n.\n", "x", 1, 1, -1, 12},
        HeaderCase{"WordsBeforeTheFirstNumber", "Title 3 60\n.\n.\n.\n", "x", 3, 60, -1, 17},
        HeaderCase{"CrLfLines", "1 2.5\r\n.\r\n.\r\n.\r\n", "x", 1, 2.5f, -1, 16},
        HeaderCase{"EmptyLineAfterMarkThreeIsEaten", "1 1\n.\n.\n.\n\n", "x", 1, 1, -1, 11},
        HeaderCase{"BlocksOfFreeText", "7 2\nabc\n.5 x\nblock two\n.\nthree\n.\n", "x", 7, 2, 5,
                   33},
        HeaderCase{"MarkNumberAfterSpaces", "1 1\n.  12 word\n.\n.\n", "x", 1, 1, 12, 19},
        HeaderCase{"MarkNumberSaturates", "1 1\n.99999999999\n.\n.\n", "x", 1, 1, 2147483647, 21},
        HeaderCase{"DoubleDotIsMarksTwoAndThree", "1 1\n.\n..\n", "x", 1, 1, -1, 9},
        HeaderCase{"MarkThreeRightAfterMarkTwo", "1 1\n.\n..rest\n", "x", 1, 1, -1, 13},
        HeaderCase{"WordForTheScaleIsZero", "1 abc\n.\n.\n.\n", "x", 1, 0, -1, 12},
        HeaderCase{"ScaleWithExponent", "1 1e1\n.\n.\n.\n", "x", 1, 10, -1, 12},
        // The numbers are plain decimals: a hex form reads as its leading "0".
        HeaderCase{"ScaleInHexIsItsLeadingZero", "1 0x10\n.\n.\n.\n", "x", 1, 0, -1, 13},
        HeaderCase{"ScaleWithSignsAndFraction", "1 -2.5e-1\n.\n.\n.\n", "x", 1, -0.25f, -1, 16},
        HeaderCase{"ScaleWithoutLeadingDigit", "1 +.5\n.\n.\n.\n", "x", 1, 0.5f, -1, 12},
        HeaderCase{"ScaleWithTrailingPoint", "1 5.\n.\n.\n.\n", "x", 1, 5, -1, 11},
        HeaderCase{"ExponentWithoutDigitsIsLeftOut", "1 3e+x\n.\n.\n.\n", "x", 1, 3, -1, 13},
        HeaderCase{"FirstNumberWithFraction", "2.75 1\n.\n.\n.\n", "x", 2.75f, 1, -1, 13}),
    [](const auto& info) { return std::string(info.param.name); });

// Forms a C library's strtod reads besides plain decimals are no numbers in a header: the time
// scale is then 0, as for any word.
TEST(Loader, NanInfinityAndHexScalesAreZero) {
  // The list ends with a point and a sign without digits, which read as 0 too. Each load still
  // succeeds: a scale of 0 is no reason to refuse a file.
  for (const char* scale : {"nan", "NAN(12)", "inf", "-Infinity", "0x10", "0X1p4", ".", "-"}) {
    ScriptRunner run;
    ASSERT_TRUE(run.Load(PresentationBuilder().TimeScale(scale).Script("x").Build())) << scale;
    // A NaN compares unequal even to itself, so this exact comparison also fails if one gets
    // through.
    EXPECT_EQ(run.wa().file.time_scale, 0.0f) << scale;
  }
}

// A file to refuse, a part of the reason the loader must give, and the exact byte offset it must
// report, counted from the start of the file.
struct RejectCase {
  const char* name;
  Bytes file;
  const char* reason;
  std::uint64_t offset;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

// The views carry their length, so a header may hold a zero byte. ZeroByteBeforeTheDigit needs
// that, and passes its 14 characters with an explicit count to keep what follows the zero.
Bytes Built(std::string_view header, std::string_view script) {
  return PresentationBuilder().Header(header).Script(script).Build();
}

// Works on its own copy, so the shared kGood stays intact. The index is not checked: it must lie
// inside the file.
Bytes Patched(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

// Meant for a size no larger than the file's, since resize would otherwise lengthen it with zero
// bytes.
Bytes Truncated(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// Puts n zero bytes after a complete chunk. A chunk begins with a four-byte length, so 1 or 3
// bytes cut that field short, while 4 bytes fill it and leave nothing for the type byte.
Bytes WithTrailer(std::size_t n) {
  return PresentationBuilder()
      .Script("x")
      .Chunk(testing::EmptySoundArchive())
      .Trailer(Bytes(n, 0))
      .Build();
}

class RejectedFile : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedFile, FailsAndHoldsNothing) {
  const RejectCase& c = GetParam();
  ScriptRunner run;
  EXPECT_FALSE(run.Load(c.file));
  // Checked before the diagnostic: a refusal must give up its buffers however far the load had
  // come.
  ExpectNothingHeld(run.wa());
  const auto& d = run.wa().file.diagnostic;
  EXPECT_TRUE(d.failed);
  // Only a part of the reason is matched, and the whole text is printed on a mismatch. The offset
  // below must match exactly.
  EXPECT_NE(d.reason.find(c.reason), std::string::npos) << d.reason;
  EXPECT_EQ(d.offset, c.offset);
}

// The shortest plain header with a one-byte script. The damaged files below are cut or patched
// from it, and a later test loads it whole.
const Bytes kGood = Built("1 1\n.\n.\n.\n", "x");

// Offsets count from the file's start, so header text begins at 14. NoMarkLine has 8 bytes of it
// and fails at the end, 22; the zero byte after "ab" is at 14 + 2 = 16. A damaged magic is
// reported where that magic begins, 0 or 10, not at the changed byte. In the chunk cases a length
// field starts at 72 and the type byte is due four bytes on, at 76.
INSTANTIATE_TEST_SUITE_P(
    Loader, RejectedFile,
    ::testing::Values(
        RejectCase{"Empty", {}, "shorter than 14", 0},
        RejectCase{"ThirteenBytes", Truncated(kGood, 13), "shorter than 14", 13},
        RejectCase{"WrongFirstMagic", Patched(kGood, 2, 'X'), "expected \"TLP\"", 0},
        RejectCase{"LowerCaseMagic", Patched(kGood, 0, 't'), "expected \"TLP\"", 0},
        RejectCase{"WrongSecondMagic", Patched(kGood, 13, 'Q'), "expected \"TOLP\"", 10},
        RejectCase{"NoDigit", Built("abc\n.\n.\n.\n", "x"), "no number", 25},
        RejectCase{"ZeroByteBeforeTheDigit", Built(std::string("ab\0 1 1\n.\n.\n.\n", 14), "x"),
                   "no number", 16},
        RejectCase{"NothingForTheScale", Built("12", ""), "no time scale", 15},
        RejectCase{"NoLineEndAfterTheNumbers", Built("1 12", ""), "numbers line", 18},
        RejectCase{"OneByteForTheScale", Built("1 1", ""), "no time scale", 16},
        RejectCase{"NoMarkLine", Built("1 1\nabc\n", ""), "first \".\" line", 22},
        RejectCase{"EndsAtMarkTwo", Built("1 1\n.\n.", ""), "second mark", 21},
        RejectCase{"NoScriptLine", Built("1 1\n.\n.\n.\n", ""), "third mark line", 24},
        RejectCase{"OneByteAfterTheChunks", WithTrailer(1), "length field", 72},
        RejectCase{"ThreeBytesAfterTheChunks", WithTrailer(3), "length field", 72},
        RejectCase{"FourBytesAfterTheChunks", WithTrailer(4), "type byte", 76},
        RejectCase{"UnknownChunkType",
                   PresentationBuilder()
                       .Script("x")
                       .Chunk(testing::EmptySoundArchive())
                       .Chunk(testing::Bytes{'X', 1, 2})
                       .Build(),
                   "unknown chunk type", 76}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, ChunkStartBeyondTheEndMeansNoChunks) {
  ScriptRunner run;
  Bytes b = PresentationBuilder().Script("=@1,1 \\").Build();
  // Bytes 8 and 9 hold the chunk start, counted from byte 10. All ones gives the largest value,
  // far past the end of this small file.
  b[8] = 0xFF;
  b[9] = 0xFF;
  ASSERT_TRUE(run.Load(b));
  // The sum is 65545, which does not fit 16 bits: computed in that width it would wrap to 9,
  // inside the prefix.
  EXPECT_EQ(run.wa().file.chunk_start, 10u + 0xFFFF);
  EXPECT_EQ(run.wa().graphics.images.image_count, 0u);
  // The script must still run although the chunk start points outside the file.
  run.Run();
  EXPECT_EQ(run.var(1), 1);
}

// An oversized length is tolerated, unlike a length field that is itself cut short, which fails
// the load. The largest 32-bit value would also wrap if it were added to an offset in 32 bits.
TEST(Loader, ChunkRunningPastTheEndIsCutAtTheEnd) {
  ScriptRunner run;
  ASSERT_TRUE(run.Load(PresentationBuilder()
                           .Script("x")
                           .ChunkWithLength(testing::EmptySoundArchive(), 0xFFFFFFFFu)
                           .Build()));
}

TEST(Loader, EmptyArchivesLoad) {
  ScriptRunner run;
  ASSERT_TRUE(run.Load(PresentationBuilder()
                           .Script("x")
                           .Chunk(testing::EmptyGraphicsArchive())
                           .Chunk(testing::EmptySoundArchive())
                           .Build()));
  // last_sound is the index of the last sound, not a count, so -1 stands for none.
  EXPECT_EQ(run.wa().sound.last_sound, -1);
}

TEST(Loader, LoadResetsTheRunState) {
  ScriptRunner run;
  // The loop has no closing bracket and the called part never returns, so both depths still stand
  // at 1 when the second load comes.
  ASSERT_TRUE(run.LoadScript("[ call5 =@1,9 \\ #5 {=@1,0 =@2,3 "));
  run.Run(5);
  EXPECT_EQ(run.wa().interp.loop_depth, 1);
  EXPECT_EQ(run.wa().interp.call_depth, 1);
  // Set by hand to values a load does not leave, so that the checks below cannot pass by chance.
  run.wa().graphics.pages.draw_page = 1;
  run.wa().graphics.pages.mask_right = 5;
  run.wa().graphics.palettes.palette_changed = 1;
  ASSERT_TRUE(run.LoadScript("=@3,3 \\"));
  const WorkArea& wa = run.wa();
  EXPECT_EQ(wa.interp.loop_depth, 0);
  EXPECT_EQ(wa.interp.call_depth, 0);
  EXPECT_EQ(wa.interp.halted, 0);
  EXPECT_EQ(wa.interp.variables[2], 0);
  // The second script is not run, so what is seen here is the work of the load alone.
  EXPECT_EQ(wa.interp.script_cursor, wa.file.script_start);
  EXPECT_EQ(wa.graphics.pages.draw_page, 0);
  EXPECT_EQ(wa.graphics.pages.mask_right, 639);
  EXPECT_EQ(wa.graphics.palettes.palette_changed, 0);
  // Stops the test here if there is no plane, as the next line reads through the pointer.
  ASSERT_NE(wa.graphics.pages.view_plane[1], nullptr);
  // Reads far into the plane, so clearing only its beginning would not be enough.
  EXPECT_EQ(wa.graphics.pages.view_plane[1][307199], 0);
}

TEST(Loader, LabelsOfAnEarlierFileAreNeverFollowed) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("#7 #300 #-1 \\"));
  // Nothing has run yet: the load itself scans the script for labels and fills the table.
  EXPECT_NE(run.wa().interp.label_table[7], kNoLabel);
  ASSERT_TRUE(run.LoadScript("j7 =@1,1 \\"));
  EXPECT_EQ(run.wa().interp.label_table[7], kNoLabel);
  // With no label 7 the jump falls through to the assignment. An entry left from the first file
  // would send the cursor to a position that means nothing in this one.
  run.Run();
  EXPECT_EQ(run.var(1), 1);
}

TEST(Loader, LabelScanRunsIntoTheChunksUpToAZeroByte) {
  // A sound archive whose unread header bytes hold script text. Its length field has no zero
  // byte (it runs past the end and is cut), so the scan passes it and finds label 9.
  Bytes archive;
  // The label stands right after the three opening letters, where the scan meets it but the
  // archive's reader does not mind it.
  testing::AppendString(archive, "PKN#9 =@1,1 \\");
  archive.resize(40, ' ');
  archive.push_back(0x80);
  ScriptRunner run;
  ASSERT_TRUE(run.Load(
      PresentationBuilder().Script("j9 \\").ChunkWithLength(archive, 0x01010101u).Build()));
  // The script is only a jump and a halt, so variable 1 can become 1 only through the text inside
  // the archive.
  EXPECT_NE(run.wa().interp.label_table[9], kNoLabel);
  run.Run();
  EXPECT_EQ(run.var(1), 1);
  // With an ordinary length field its zero bytes end the scan before the archive.
  ASSERT_TRUE(run.Load(PresentationBuilder().Script("j9 \\").Chunk(archive).Build()));
  // The archive is 41 bytes long. That fits in one byte of the four-byte length, so the other
  // three are zero and the scan stops there.
  EXPECT_EQ(run.wa().interp.label_table[9], kNoLabel);
}

TEST(Loader, MissingFileFails) {
  ScriptRunner run;
  testing::TempDir dir;
  // Sets the name and calls the loader directly, so the failure comes from opening the path and
  // not from the runner.
  run.wa().file.file_name = dir.File("missing.tlp");
  EXPECT_EQ(PreparePresentation(run.wa()), 0);
  EXPECT_NE(run.wa().file.diagnostic.reason.find("cannot open"), std::string::npos);
  ExpectNothingHeld(run.wa());
}

TEST(Loader, ADirectoryIsRefused) {
  ScriptRunner run;
  testing::TempDir dir;
  // This path exists, so the refusal has to come from what it names and not from a failed lookup.
  run.wa().file.file_name = dir.path();
  EXPECT_EQ(PreparePresentation(run.wa()), 0);
  EXPECT_EQ(run.wa().file.diagnostic.reason, "not a regular file");
  ExpectNothingHeld(run.wa());
}

TEST(Loader, ReadsTheFileNamedWithALongPath) {
  ScriptRunner run;
  testing::TempDir dir;
  std::string path = dir.path();
  // Each pass adds a slash and 30 letters, so twelve make 372 characters before the file name.
  // Every single name stays short; only the whole path is long. The directory is created in each
  // pass because create_directory makes one level at a time.
  for (int i = 0; i < 12; ++i) {
    path += "/" + std::string(30, static_cast<char>('a' + i));
    std::filesystem::create_directory(path);
  }
  path += "/show.tlp";
  // Guards the test's own premise: with a short path the load would prove nothing about long ones.
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(testing::WriteFile(path, PresentationBuilder().Script("=@1,4 \\").Build()));
  ASSERT_TRUE(run.LoadFile(path)) << run.wa().file.diagnostic.reason;
  run.Run();
  EXPECT_EQ(run.var(1), 4);
}

// Uses one runner for both loads, as a diagnostic left over from the first could only show in the
// same work area.
TEST(Loader, ASuccessClearsTheLastFailure) {
  ScriptRunner run;
  EXPECT_FALSE(run.Load(Truncated(kGood, 5)));
  EXPECT_TRUE(run.wa().file.diagnostic.failed);
  EXPECT_TRUE(run.Load(kGood));
  EXPECT_FALSE(run.wa().file.diagnostic.failed);
}

// A load that only describes the file fills every table as a load for a run does, and takes
// neither pages nor samples, nor follows the images' codes. 70 images: the image table's
// entries past its first block.
TEST(Loader, ADescribingLoadFillsTheTablesOfAFullLoadWithoutPagesOrSamples) {
  testing::GraphicsArchiveBuilder graphics;
  graphics.Palette({});
  for (std::uint16_t n = 0; n < 70; ++n) {
    // The product wraps at a byte: image 7 gets 259 - 256 = 3. As 37 is odd, all 70 values differ,
    // which keeps the start latches of images 3 and 69 apart in the comparison further down.
    const auto b = static_cast<std::uint8_t>(n * 37);
    graphics.Image(n % 10, n, n % 10 + 1, n + 2,
                   testing::PlaneCodes().Load(0xF, {b, 1, 2, 3}).Run(3).End());
  }
  const Bytes file =
      PresentationBuilder()
          .Script("#3 =@1,1 #70 \\")
          .Chunk(graphics.Build())
          .Chunk(testing::SoundArchiveBuilder().Raw({1, 2, 3}).AdpcmCodes({1, 2, 3, 4, 5}).Build())
          .Build();
  // Loads the same file into a fresh work area each time. The flag must be set before the load
  // that reads it, and the bytes are copied because the loader takes ownership of its buffer.
  // EXPECT is used since ASSERT cannot return from a lambda that gives back a value.
  auto load = [&](bool describe_only) {
    std::unique_ptr<WorkArea> wa = CreateWorkArea();
    wa->file.describe_only = describe_only;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[file.size()]);
    std::memcpy(bytes.get(), file.data(), file.size());
    EXPECT_TRUE(PreparePresentationFromMemory(*wa, std::move(bytes), file.size()))
        << wa->file.diagnostic.reason;
    return wa;
  };
  const std::unique_ptr<WorkArea> full = load(false);
  const std::unique_ptr<WorkArea> described = load(true);

  for (int p = 0; p < 2; ++p) {
    EXPECT_NE(full->graphics.pages.work_plane[p], nullptr);
    EXPECT_EQ(described->graphics.pages.work_plane[p], nullptr);
    EXPECT_EQ(described->graphics.pages.view_plane[p], nullptr);
  }
  const graphics::ImageTable& a = full->graphics.images;
  const graphics::ImageTable& b = described->graphics.images;
  ASSERT_EQ(a.image_count, 70u);
  ASSERT_EQ(b.image_count, 70u);
  // The images' codes are pointers into this buffer, so they are good only while the full work
  // area is alive.
  const std::uint8_t* a_file = full->file.script_text.get();
  for (std::uint32_t n = 0; n < 70; ++n) {
    const graphics::ImageEntry& x = a.images[n];
    const graphics::ImageEntry& y = b.images[n];
    EXPECT_EQ(x.kind, y.kind) << n;
    EXPECT_EQ(std::tie(x.left, x.top, x.right, x.bottom, x.size),
              std::tie(y.left, y.top, y.right, y.bottom, y.size))
        << n;
    // Ties the pointer to the recorded offset: the codes begin 27 bytes after the start of the
    // image's record.
    EXPECT_EQ(static_cast<std::uint64_t>(x.codes - a_file), x.record_offset + 1 + 16 + 10) << n;
    EXPECT_EQ(y.codes, nullptr) << n;  // nothing to decode: the latches were not followed
    EXPECT_FALSE(y.on_demand) << n;
    EXPECT_EQ(std::tie(x.record_offset, x.declared_bytes, x.available_bytes),
              std::tie(y.record_offset, y.declared_bytes, y.available_bytes))
        << n;
  }
  EXPECT_NE(a.images[69].start_latch, a.images[3].start_latch);  // the latches carried on
  EXPECT_GT(full->graphics.decoder.codes_followed, 0u);
  EXPECT_EQ(described->graphics.decoder.codes_followed, 0u);
  // Asking a described image for its pixels gives null, so a caller must be ready for that even
  // though the image is in the table.
  EXPECT_EQ(graphics::ImagePixels(described->graphics.images, 5), nullptr);
  EXPECT_NE(graphics::ImagePixels(full->graphics.images, 5), nullptr);
  EXPECT_EQ(full->graphics.palettes.palette_count, 1u);
  EXPECT_EQ(described->graphics.palettes.palette_count, 1u);

  // Two sounds, so the last index is 1. The loop below reads both entries and must not start
  // without them.
  ASSERT_EQ(described->sound.last_sound, 1);
  for (int n = 0; n < 2; ++n) {
    // The lengths agree although only the full load has samples, so a length does not show that
    // there is sound to play.
    EXPECT_EQ(full->sound.sounds[n].length, described->sound.sounds[n].length) << n;
    EXPECT_NE(sound::SoundSamples(full->sound.sounds[n]), nullptr) << n;
    EXPECT_EQ(sound::SoundSamples(described->sound.sounds[n]), nullptr) << n;
  }
  // The two loads hold their text in different buffers, so equal tables mean that labels are kept
  // as positions and not as addresses.
  EXPECT_EQ(full->interp.label_table, described->interp.label_table);
  EXPECT_NE(described->interp.label_table[70], kNoLabel);
}

}  // namespace
}  // namespace tolp
