// ExecuteStatement: the statement table, from selector characters to handlers.
#include "engine/runtime/reader.h"
#include "engine/runtime/statements.h"

namespace tolp {

// A selector character that chooses no statement does nothing; a second or third selector
// that is not in the table ends the statement early, after that character.
void ExecuteStatement(WorkArea& wa) {
  namespace st = statements;
  // NextChar hands letters over lower-cased, so the cases list lower-case letters only. It leaves
  // the cursor directly behind the selector, and each handler below reads its own arguments from
  // where its case leaves off.
  const std::uint8_t c = NextChar(wa);
  switch (c) {
    case '#':
      st::Label(wa);
      return;
    case '=':
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '&':
    case '^':
    case '|':
      // One character behind the operator is passed over whatever it is. The nine operators share
      // a handler, so `c` goes along to tell them apart.
      PassOver(wa, 1);
      st::Arithmetic(wa, c);
      return;
    case '[':
      // Nothing may be passed over first: LoopOpen takes the cursor minus 1 as the position of the
      // "[". While and repeat loops jump back to that bracket and come through here on every pass.
      st::LoopOpen(wa);
      return;
    case ']':
      // A counted loop returns behind its count instead: "[3" goes 3, 2, 1 at successive "]" and
      // ends there, after three passes.
      st::LoopClose(wa);
      return;
    case '{':
      st::BlockOpen(wa);
      return;
    case '}':
      st::BlockEnd(wa);
      return;
    case 'j':
      st::Jump(wa);
      return;
    case '\\':
      st::Halt(wa);
      return;
    case 'b':
      PassKeywordTail(wa, "ox");
      st::FillBox(wa);
      return;
    case 'c':
      switch (NextChar(wa)) {
        case 'a':
          PassKeywordTail(wa, "ll");
          // The tail must be gone by now, since Call looks for a condition operator in the very
          // next raw byte.
          st::Call(wa);
          return;
        case 'l':
          PassOver(wa, 1);
          st::ClearPage(wa);
          return;
        case 'o':
          PassKeywordTail(wa, "unt");
          st::SetTimeScale(wa);
          return;
        default:
          return;
      }
    case 'g':
      switch (NextChar(wa)) {
        case 'c':
          PassKeywordTail(wa, "ls");
          st::ClearBothPages(wa);
          return;
        case 'o':
          switch (NextChar(wa)) {
            case 'n':
              st::DisplayRefresh(wa);
              return;
            case 'f':
              PassOver(wa, 1);
              st::DisplayRefresh(wa);
              return;
            default:
              return;
          }
        default:
          return;
      }
    case 'l':
      // Line mode: "2" and "4" are accepted and change nothing; anything else ends early.
      PassKeywordTail(wa, "ine");
      NextChar(wa);
      return;
    case 'm':
      switch (NextChar(wa)) {
        case 'a':
          PassKeywordTail(wa, "sk");
          st::MaskRect(wa);
          return;
        case 'o':
          PassKeywordTail(wa, "ve");
          st::MoveRect(wa);
          return;
        default:
          return;
      }
    case 'o':
      if (NextChar(wa) == '2') {
        PassOver(wa, 1);
        st::CopyPage0To1(wa);
      }
      return;
    case 'u':
      PassKeywordTail(wa, "2o");
      st::CopyPage1To0(wa);
      return;
    case 'p':
      switch (NextChar(wa)) {
        case 'd':
          st::ShowPage(wa);
          return;
        case 'w':
          // The "t" is tested before any value is read, so a page number cannot begin with the
          // elapsed time term "t".
          if (TakeIf(wa, 't')) {
            st::WaitChannels(wa);
          } else {
            st::SelectDrawPage(wa);
          }
          return;
        case 'a':
          // The third letter goes unexamined, and the byte behind it decides: "pal_3,1,2,3" sets
          // entry 3, "pal3,50" loads palette 3 at level 50.
          PassOver(wa, 1);
          if (TakeIf(wa, '_')) {
            st::SetPaletteEntry(wa);
          } else {
            st::LoadPalette(wa);
          }
          return;
        case 'c':
          PassOver(wa, 1);
          st::StartSound(wa);
          return;
        case 's':
          PassOver(wa, 1);
          st::StopChannels(wa);
          return;
        case 'm':
          PassOver(wa, 2);
          st::IgnoredPm(wa);
          return;
        default:
          return;
      }
    case 't': {
      // Kept because the next NextChar may take the first character of the wait's argument: in
      // "t100" it takes the "1", and without the reset the wait would start reading at "00".
      const ScriptPos behind_t = wa.interp.script_cursor;
      switch (NextChar(wa)) {
        case 'o':
          PassKeywordTail(wa, "ne");
          st::FadePalette(wa);
          return;
        case 'c':
          st::ResetTimer(wa);
          return;
        default:
          wa.interp.script_cursor = behind_t;  // the selector is given back
          st::TimedWait(wa);
          return;
      }
    }
    case 'r':
      switch (NextChar(wa)) {
        case 'e':
          // Return replaces the cursor when a call is open. With no call open it does nothing, and
          // passing the character here keeps it from being run as a statement.
          PassOver(wa, 1);
          st::Return(wa);
          return;
        case 'o':
          PassKeywordTail(wa, "ll");
          st::Roll(wa);
          return;
        case 'a':
          PassKeywordTail(wa, "te");
          st::SetSampleRate(wa);
          return;
        default:
          return;
      }
    case 'd':
      // The index follows the "d" with no tail between: "d3,10" draws image 3 at x 10, y 0.
      st::DrawImage(wa);
      return;
    case 'e':
      PassOver(wa, 2);
      st::IgnoredE(wa);
      return;
    default:
      return;
  }
}

}  // namespace tolp
