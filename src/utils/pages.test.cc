/*
 * Tests that mapped pages come zero-filled at the asked alignment and that PageBlock and
 * ZeroedArray hand their memory over on move, the source left owning nothing while the moved data
 * stays readable.
 */
#include "utils/pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace morvane {
namespace {

TEST(Pages, ZeroFilledAlignedAndOwned) {
  // Alignments from one 4096-byte page up to 2 MiB; each mapping is 64 KiB, checked zero at both
  // ends, written through and unmapped with the same size.
  for (std::size_t alignment : {std::size_t{4096}, std::size_t{1} << 16, std::size_t{1} << 21}) {
    char* p = static_cast<char*>(map_pages(1 << 16, alignment));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[(1 << 16) - 1], 0);
    std::memset(p, 1, 1 << 16);
    unmap_pages(p, 1 << 16);
  }
  PageBlock none;
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(PageBlock(0).size(), 0u);
  PageBlock a(100);
  // 100 bytes round up to at least one whole page.
  EXPECT_EQ(a.size() % 4096, 0u);
  EXPECT_GE(a.size(), 100u);
  static_cast<char*>(a.data())[99] = 7;
  PageBlock b = std::move(a);
  EXPECT_EQ(a.data(), nullptr);  // NOLINT: a moved-from block owns nothing
  EXPECT_EQ(static_cast<char*>(b.data())[99], 7);
  a = std::move(b);
  EXPECT_EQ(static_cast<char*>(a.data())[99], 7);
}

TEST(Pages, ZeroedArraysSmallAndLarge) {
  // 0 allocates nothing, 5 stays on the heap, and kMappedBytes / 4 + 3 = 16387 four-byte values
  // make 65548 bytes, past 65536, so that array is mapped.
  for (std::size_t n : {std::size_t{0}, std::size_t{5}, ZeroedArray<std::uint32_t>::kMappedBytes / 4 + 3}) {
    ZeroedArray<std::uint32_t> a(n);
    ASSERT_EQ(a.size(), n);
    EXPECT_EQ(a.empty(), n == 0);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], 0u) << i;
    for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<std::uint32_t>(i);
    ZeroedArray<std::uint32_t> b = std::move(a);
    EXPECT_EQ(a.size(), 0u);  // NOLINT: a moved-from array is empty
    ASSERT_EQ(b.size(), n);
    if (n != 0) {
      EXPECT_EQ(b[n - 1], n - 1);
    }
    a = std::move(b);
    ASSERT_EQ(a.size(), n);
    if (n != 0) {
      EXPECT_EQ(a[n - 1], n - 1);
    }
  }
}

}  // namespace
}  // namespace morvane
