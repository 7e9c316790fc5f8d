// The key map of the player's time travel.
#include "engine/window/time_travel_keys.h"

namespace tolp::window {

// Maps a key press to a time travel command by comparing the modifiers exactly, once the keypad
// flag is masked out; a press that fits nothing gives a default TravelKey, whose kind is kNone.
TravelKey TravelKeyOf(int qt_key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers m = modifiers & ~Qt::KeypadModifier;
  const bool plain = m == Qt::NoModifier;
  const bool shift = m == Qt::ShiftModifier;
  switch (qt_key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      // Ctrl+Left or Ctrl+Shift+Left, for example, is left to other handlers.
      if (!plain && !shift) return {};
      const std::int64_t step = shift ? kSeekFineStepUs : kSeekStepUs;
      return {TravelKey::kSeekBy, qt_key == Qt::Key_Left ? -step : step};
    }
    case Qt::Key_Home:
      return plain ? TravelKey{TravelKey::kSeekToStart, 0} : TravelKey{};
    case Qt::Key_Period:
      return plain ? TravelKey{TravelKey::kNextPicture, 0} : TravelKey{};
    case Qt::Key_Comma:
      return plain ? TravelKey{TravelKey::kPreviousPicture, 0} : TravelKey{};
    default:
      return {};
  }
}

}  // namespace tolp::window
