// The key map.
#include "engine/window/key_map.h"

#include <QKeyEvent>

#include "engine/kernel/keyboard.h"

namespace tolp::window {

// Turns Qt key codes into the codes the script side reads, by fixed cases and by offsets within
// consecutive ranges; a key outside them gives -1 from VirtualKey and 0 from TypedCode.
int VirtualKey(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Space:
      return kernel::kVkSpace;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kernel::kVkEnter;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab.
    case Qt::Key_Backtab:
      return kernel::kVkTab;
    default:
      break;
  }
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F10) return kernel::kVkF1 + (qt_key - Qt::Key_F1);
  return -1;
}

unsigned char TypedCode(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)
    return static_cast<unsigned char>('a' + (qt_key - Qt::Key_A));
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)
    return static_cast<unsigned char>('0' + (qt_key - Qt::Key_0));
  return 0;
}

bool WithControl(const QKeyEvent* e) {
  // Ctrl with keypad 5 matches; Ctrl+Shift does not, as the modifiers must equal Ctrl exactly.
  return (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

}  // namespace tolp::window
