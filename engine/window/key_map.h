// The key map: the window's keys as the script's key test and typed characters read them.
#pragma once

class QKeyEvent;

namespace tolp::window {

/// The virtual-key index of a key the key test reads (Space, Enter, Tab, F1 to F10), or -1.
int VirtualKey(int qt_key);

/// The lower-case character code of a letter or digit key, or 0.
unsigned char TypedCode(int qt_key);

/// Ctrl alone (the keypad's flag aside).
bool WithControl(const QKeyEvent* e);

}  // namespace tolp::window
