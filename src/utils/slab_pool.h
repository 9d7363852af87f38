#pragma once
// Blocks of one size for objects made by the million and freed one at a
// time, in any order, on any thread: the nodes of the search's circuit
// lists.
//
// The general allocator rounds a 16-byte node up to 32 bytes of heap. Here
// blocks are cut, back to back, from 64 KiB slabs mapped from the system
// (sixteen at a time, as mapping is slow while other threads run): each
// thread cuts from a slab of its own, so making a block takes no lock, and
// a slab counts the blocks it still has out, going back to the system with
// the last of them. Slabs are not reused in part: a slab stays while
// any of its blocks lives, which suits objects that, like the nodes of one
// class map, mostly go together.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "utils/pages.h"
#include "utils/pool_thread_local.h"

namespace morvane {

template <std::size_t Size, std::size_t Align>
class SlabPool {
  static_assert(Size % Align == 0 && Align <= 64, "blocks sit back to back after the slab's header");

 public:
  static constexpr std::size_t kSlab = std::size_t{1} << 16;
  // The slab's count of blocks out sits in front of its blocks.
  static constexpr std::size_t kHeader = Align > 8 ? Align : 8;
  static constexpr std::size_t kBlocks = (kSlab - kHeader) / Size;

  static constexpr std::size_t kGroup = 16;

  static void* allocate() {
    Cutter& c = cutter();
    if (c.slab == nullptr || c.next == kBlocks) {
      // A used-up slab needs nothing more: every block of it was counted
      // out when it was made.
      if (c.spares == 0) {
        c.spare = static_cast<char*>(map_pages(kGroup * kSlab, kSlab));
        c.spares = kGroup;
      }
      c.slab = c.spare;
      c.spare += kSlab;
      --c.spares;
      new (c.slab) std::atomic<std::uint32_t>(static_cast<std::uint32_t>(kBlocks));
      c.next = 0;
    }
    return c.slab + kHeader + Size * c.next++;
  }

  static void deallocate(void* p) noexcept {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    give_back(reinterpret_cast<char*>(at & ~(kSlab - 1)), 1);
  }

 private:
  // The slab a thread cuts blocks from and the slabs it mapped for later;
  // when the thread ends, what it did not cut is given back.
  struct Cutter {
    char* slab = nullptr;
    std::size_t next = 0;
    char* spare = nullptr;
    std::size_t spares = 0;
    ~Cutter() {
      if (slab != nullptr && next != kBlocks) give_back(slab, kBlocks - next);
      if (spares != 0) unmap_pages(spare, spares * kSlab);
    }
  };

  static void give_back(char* slab, std::size_t n) noexcept {
    auto* out = std::launder(reinterpret_cast<std::atomic<std::uint32_t>*>(slab));
    if (out->fetch_sub(static_cast<std::uint32_t>(n), std::memory_order_acq_rel) == n) unmap_pages(slab, kSlab);
  }

  static Cutter& cutter() {
    // Naming `made_` makes it exist for every block size in use; a member
    // of a class template that nothing names is never made.
    (void)&made_;
    thread_local Cutter c;
    return c;
  }
  static inline const PoolThreadLocal made_{[]() -> const void* { return &cutter(); }};
};

}  // namespace morvane
