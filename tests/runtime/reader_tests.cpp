// Tests of the statement reader's character rule.
#include <gtest/gtest.h>

#include "engine/runtime/reader.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

std::unique_ptr<WorkArea> WithText(const std::string& text) {
  auto wa = CreateWorkArea();
  testing::PutScriptText(*wa, text);
  return wa;
}

TEST(NextChar, SkipsWhiteSpaceAndCommentsAndLowerCases) {
  auto wa = WithText("; text\n  B");
  EXPECT_EQ(NextChar(*wa), 'b');
  // The cursor stands just past the character returned: 7 bytes of comment, 2 spaces and the
  // letter make 10.
  EXPECT_EQ(wa->interp.script_cursor, 10u);
}

TEST(NextChar, TrailingSpaceReadsZeroAndStaysAtTheEnd) {
  auto wa = WithText(" ");
  EXPECT_EQ(NextChar(*wa), 0);
  EXPECT_EQ(wa->interp.script_cursor, 1u);
  EXPECT_EQ(NextChar(*wa), 0);
  EXPECT_EQ(wa->interp.script_cursor, 1u);
}

TEST(NextChar, ACommentWithoutLineFeedRunsToTheEnd) {
  auto wa = WithText(":comment\rb");  // a carriage return does not end a comment
  EXPECT_EQ(NextChar(*wa), 0);
}

TEST(PassKeywordTail, FirstDifferingByteEndsTheTailAndIsConsumed) {
  auto wa = WithText("x12");
  // The tail is compared from its first character: "x" differs from "o", is consumed all the same
  // and leaves the cursor at 1, with "12" unread.
  PassKeywordTail(*wa, "ox");
  EXPECT_EQ(wa->interp.script_cursor, 1u);
}

TEST(NextChar, LineFeedEndsAComment) {
  auto wa = WithText(";a\rb\nC");
  EXPECT_EQ(NextChar(*wa), 'c');
  EXPECT_EQ(wa->interp.script_cursor, 6u);
}

// Bytes come back as unsigned values, so 0xa0 is 160 and not negative. In Latin-1 these two would
// be a space and a capital letter, but the reader treats only ASCII so.
TEST(NextChar, HighBytesAreNeitherSpaceNorFolded) {
  auto wa = WithText("\xa0\xc1");
  EXPECT_EQ(NextChar(*wa), 0xa0);
  EXPECT_EQ(NextChar(*wa), 0xc1);
  EXPECT_EQ(NextChar(*wa), 0);
}

TEST(NextChar, ZeroByteReadsAsZeroButIsPassed) {
  // A zero byte and the end of the data both read as 0; only the cursor tells them apart. The
  // explicit length keeps the "x", which a C string would lose.
  auto wa = WithText(std::string("\0x", 2));
  EXPECT_EQ(NextChar(*wa), 0);
  EXPECT_EQ(wa->interp.script_cursor, 1u);
  EXPECT_EQ(NextChar(*wa), 'x');
}

TEST(PassKeywordTail, EndOfDataEndsTheTail) {
  auto wa = WithText("o");
  PassKeywordTail(*wa, "ox");
  EXPECT_EQ(wa->interp.script_cursor, 1u);
  PassKeywordTail(*wa, "ox");
  EXPECT_EQ(wa->interp.script_cursor, 1u);
}

}  // namespace
}  // namespace tolp
