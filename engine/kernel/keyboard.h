// The keyboard seam: key states and typed characters fed by the window side or the renderer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tolp::kernel {

/// Virtual-key indices that the key test reads.
inline constexpr int kVkTab = 0x06;
inline constexpr int kVkSpace = 0x10;
inline constexpr int kVkEnter = 0x1E;
inline constexpr int kVkF1 = 0x20;  // F1 to F9 are 0x20 to 0x28
inline constexpr int kVkF10 = 0x29;

/// Thread-safe keyboard input. A feeder (window, renderer, test) sets keys down and up and
/// reports typed letters and digits; the key test takes a snapshot of the key state and takes the
/// typed characters, which leaves any character typed after the take for the next key test.
class KeyboardInput {
 public:
  /// Sets or clears bit 0x80 of the key state at virtual-key index vk (0 to 255).
  void SetKeyDown(int vk, bool down) {
    if (vk < 0 || vk > 255) return;
    down_[vk].store(down ? 0x80 : 0, std::memory_order_relaxed);
  }

  /// Records a typed character at the code of its lower-case form ("a"-"z", "0"-"9").
  void TypeCharacter(unsigned char code) { typed_[code].store(1, std::memory_order_relaxed); }

  /// Every key up and no typed character.
  void ReleaseAll() {
    for (auto& k : down_) k.store(0, std::memory_order_relaxed);
    for (auto& t : typed_) t.store(0, std::memory_order_relaxed);
  }

  /// Copies the key state (bit 0x80 = down) into out.
  void SnapshotKeyState(std::array<std::uint8_t, 256>& out) const {
    for (int i = 0; i < 256; ++i) out[i] = down_[i].load(std::memory_order_relaxed);
  }

  /// Copies the typed characters not taken yet into out (1 = typed), leaving them.
  void SnapshotTyped(std::array<std::uint8_t, 256>& out) const {
    for (int i = 0; i < 256; ++i) out[i] = typed_[i].load(std::memory_order_relaxed);
  }
  /// Puts the key state and the typed characters as a snapshot of them had them.
  void Restore(const std::array<std::uint8_t, 256>& down,
               const std::array<std::uint8_t, 256>& typed) {
    for (int i = 0; i < 256; ++i) {
      down_[i].store(down[i], std::memory_order_relaxed);
      typed_[i].store(typed[i], std::memory_order_relaxed);
    }
  }
  /// Moves the typed characters into out (setting entries, never clearing them) and clears them
  /// here, one entry at a time, so that no character typed meanwhile is lost.
  void TakeTyped(std::array<std::uint8_t, 256>& out) {
    for (int i = 0; i < 256; ++i) {
      // Read first: most entries are 0, and an exchange is a locked write. One typed between
      // the read and the next take is left for that take, as one typed after this take is.
      if (typed_[i].load(std::memory_order_relaxed) != 0 &&
          typed_[i].exchange(0, std::memory_order_relaxed) != 0) {
        out[i] = 1;
      }
    }
  }

 private:
  std::array<std::atomic<std::uint8_t>, 256> down_{};
  std::array<std::atomic<std::uint8_t>, 256> typed_{};
};

}  // namespace tolp::kernel
