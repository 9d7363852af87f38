#include "utils/slab_pool.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using Pool = SlabPool<16, 8>;

bool mapped(const void* p) {
  unsigned char v;
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095});
  return ::mincore(page, 1, &v) == 0;
}

char* slab_of(void* p) { return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) & ~(Pool::kSlab - 1)); }

TEST(SlabPool, BlocksAreDistinctAndSlabsGoBackWithTheirLastBlock) {
  // Enough blocks for several slabs, each filled with its own pattern.
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < 3 * Pool::kBlocks + 10; ++i) {
    void* p = Pool::allocate();
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    std::memset(p, static_cast<int>(i & 0xFF), 16);
    blocks.push_back(p);
  }
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto* b = static_cast<const unsigned char*>(blocks[i]);
    ASSERT_TRUE(std::all_of(b, b + 16, [&](unsigned char c) { return c == (i & 0xFF); })) << i;
  }
  // A slab used up (one in the middle: the first may have been cut from
  // before) goes back with its last block, in any order and from any
  // thread; the one still cut from stays.
  char* first = slab_of(blocks[blocks.size() / 2]);
  std::vector<void*> first_blocks;
  for (void* p : blocks) {
    if (slab_of(p) == first) first_blocks.push_back(p);
  }
  ASSERT_EQ(first_blocks.size(), Pool::kBlocks);
  std::reverse(first_blocks.begin(), first_blocks.end());
  const void* last = first_blocks.back();
  first_blocks.pop_back();
  std::thread([&] {
    for (void* p : first_blocks) Pool::deallocate(p);
  }).join();
  EXPECT_TRUE(mapped(first));
  Pool::deallocate(const_cast<void*>(last));
  EXPECT_FALSE(mapped(first));
  void* current = blocks.back();
  for (void* p : blocks) {
    if (slab_of(p) != first && p != current) Pool::deallocate(p);
  }
  EXPECT_TRUE(mapped(current));
  Pool::deallocate(current);
  // Still this thread's slab to cut from.
  EXPECT_TRUE(mapped(current));
}

TEST(SlabPool, AThreadsSlabGoesBackWhenTheThreadEndsAndItsBlocksAreFreed) {
  void* p = nullptr;
  std::thread([&] { p = Pool::allocate(); }).join();
  // The thread gave back what it did not cut; its block still holds the slab.
  EXPECT_TRUE(mapped(p));
  Pool::deallocate(p);
  EXPECT_FALSE(mapped(p));
}

}  // namespace
}  // namespace morvane
