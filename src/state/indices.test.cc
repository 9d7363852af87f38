/*
 * Checks the index helpers. insert_bit is checked on fixed values, for_each_base against a
 * reference built with insert_bit for every mask of up to three bits on one to six qubits, and the
 * matrix index order on sample bases.
 */
#include "state/indices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace morvane {
namespace {

TEST(Indices, InsertBit) {
  // low = 0b1 and x - low = 0b100, doubled to 0b1000; adding them gives 0b1001.
  EXPECT_EQ(insert_bit(0b101, 1), 0b1001u);
  EXPECT_EQ(insert_bit(0b101, 0), 0b1010u);
  EXPECT_EQ(insert_bit(0b101, 3), 0b0101u);
  EXPECT_EQ(insert_bit(0b111, 2), 0b1011u);
}

// The stepping enumeration gives exactly the bases that inserting 0 bits at
// the qubit positions, smallest first, makes of the counter.
TEST(Indices, BasesAreTheCounterWithZeroBitsInserted) {
  for (std::size_t n = 1; n <= 6; ++n) {
    for (std::size_t mask = 1; mask < (std::size_t{1} << n); ++mask) {
      const int k = std::popcount(mask);
      // Masks of more than three bits are skipped, since qubit_matrix_indices handles only one,
      // two or three qubits.
      if (k > 3) continue;
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i < (std::size_t{1} << (n - k)); ++i) {
        std::size_t base = i;
        for (unsigned q = 0; q < n; ++q) {
          if ((mask >> q) & 1) base = insert_bit(base, q);
        }
        expected.push_back(base);
      }
      std::vector<std::size_t> got;
      for_each_base(n, mask, [&](std::size_t b) { got.push_back(b); });
      EXPECT_EQ(got, expected) << "n = " << n << ", mask = " << mask;
    }
  }
}

TEST(Indices, FirstQubitIsTheMostSignificantMatrixBit) {
  EXPECT_EQ(qubit_matrix_indices1(4, 1), (std::array<std::size_t, 2>{4, 6}));
  EXPECT_EQ(qubit_matrix_indices2(0, 0, 1), (std::array<std::size_t, 4>{0, 2, 1, 3}));
  // With b0 = 4 (qubit 2) and b1 = 1 (qubit 0), base 8 gives 8, 8 + 1, 8 + 4 and 8 + 4 + 1.
  EXPECT_EQ(qubit_matrix_indices2(8, 2, 0), (std::array<std::size_t, 4>{8, 9, 12, 13}));
  EXPECT_EQ(qubit_matrix_indices3(0, 2, 0, 1),
            (std::array<std::size_t, 8>{0, 2, 1, 3, 4, 6, 5, 7}));
  EXPECT_EQ(qubit_matrix_indices<3>(16, {0, 1, 2}),
            (std::array<std::size_t, 8>{16, 20, 18, 22, 17, 21, 19, 23}));
}

}  // namespace
}  // namespace morvane
