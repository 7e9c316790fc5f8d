// Creating a work area, and the platform it runs on.
#include "engine/runtime/work_area.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/kernel/memory_poison.h"

namespace tolp {
namespace {

// The memory of the last work area freed, waiting for the next one. Under AddressSanitizer it
// is poisoned while it waits, so a late access to a freed work area is still reported.
struct SpareBlock {
  std::mutex mutex;
  void* block = nullptr;
  std::size_t size = 0;
};

SpareBlock& Spare() {
  static SpareBlock* spare = new SpareBlock;  // lives for the whole process
  return *spare;
}

// Set by operator new when the block it hands out is all zero (fresh from calloc), taken by the
// constructor that runs next on the same thread.
thread_local bool block_zeroed = false;

}  // namespace

WorkArea::WorkArea() {
  mixer.section = &graphics.display.section;
  // The display image, the composition buffer and the stored palettes are not initialised by
  // their own records: a block from calloc is zero already (and its pages stay untouched until
  // written).
  if (!block_zeroed) {
    graphics.display.display_image.fill(0);
    graphics.display.composition.fill(0);
    graphics.palettes.palettes.fill(graphics::Palette{});
  }
  block_zeroed = false;
}

void* WorkArea::operator new(std::size_t size) {
  SpareBlock& spare = Spare();
  {
    std::lock_guard lock(spare.mutex);
    if (spare.block && spare.size == size) {
      void* block = spare.block;
      spare.block = nullptr;
      kernel::UnpoisonMemory(block, size);
      block_zeroed = false;
      return block;
    }
  }
  void* block = std::calloc(1, size);
  if (!block) throw std::bad_alloc();
  block_zeroed = true;
  return block;
}

void WorkArea::operator delete(void* block, std::size_t size) noexcept {
  if (!block) return;
  SpareBlock& spare = Spare();
  std::lock_guard lock(spare.mutex);
  if (!spare.block) {
    kernel::PoisonMemory(block, size);
    spare.block = block;
    spare.size = size;
    return;
  }
  std::free(block);
}

std::unique_ptr<WorkArea> CreateWorkArea() { return std::make_unique<WorkArea>(); }

kernel::Platform RunPlatform(const WorkArea& wa) {
  const kernel::Platform& base = kernel::CurrentPlatform();
  const kernel::Platform& own = wa.platform;
  return kernel::Platform{own.clock ? own.clock : base.clock, own.audio ? own.audio : base.audio,
                          own.beeper ? own.beeper : base.beeper,
                          own.error_log ? own.error_log : base.error_log,
                          own.options ? own.options : base.options};
}

}  // namespace tolp
