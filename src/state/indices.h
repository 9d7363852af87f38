#pragma once
// Amplitude indices for applying a gate to k of a state's n qubits.
//
// The 2^(n-k) base indices are the amplitude indices whose bits at the k
// qubit positions are all 0, in increasing order; around each base the gate
// mixes the 2^k amplitudes that differ from it only at those positions. In
// a gate's matrix the first qubit index is the most significant bit of the
// row and column index, so index[m] adds 2^(q_j) when bit k-1-j of m is set.
#include <array>
#include <cstddef>
#include <cstdint>

namespace morvane {

// x with a 0 bit inserted at position q: the bits below q stay, the others
// move up by one.
constexpr std::size_t insert_bit(std::size_t x, unsigned q) {
  const std::size_t low = x & ((std::size_t{1} << q) - 1);
  return low + 2 * (x - low);
}

// Calls f(base) for every base index of a state of `nqubits` qubits with
// the qubit positions in `qubit_mask` held at 0 (the mask has k bits, all
// below nqubits), in increasing order. The bases are those that inserting
// a 0 bit at each qubit position, smallest first, makes of the counters
// 0, 1, ..., 2^(n-k) - 1; stepping with a carry that jumps over the held
// bits gives the same sequence without the insertions.
template <class F>
inline void for_each_base(std::size_t nqubits, std::size_t qubit_mask, F&& f) {
  const std::size_t len = std::size_t{1} << nqubits;
  std::size_t base = 0;
  do {
    f(base);
    base = ((base | qubit_mask) + 1) & ~qubit_mask;
  } while (base < len);
}

// index[m] for a gate on qubits (q0), (q0, q1) and (q0, q1, q2) at `base`.
constexpr std::array<std::size_t, 2> qubit_matrix_indices1(std::size_t base, unsigned q0) {
  return {base, base + (std::size_t{1} << q0)};
}

constexpr std::array<std::size_t, 4> qubit_matrix_indices2(std::size_t base, unsigned q0,
                                                           unsigned q1) {
  const std::size_t b0 = std::size_t{1} << q0;
  const std::size_t b1 = std::size_t{1} << q1;
  return {base, base + b1, base + b0, base + b0 + b1};
}

constexpr std::array<std::size_t, 8> qubit_matrix_indices3(std::size_t base, unsigned q0,
                                                           unsigned q1, unsigned q2) {
  const std::size_t b0 = std::size_t{1} << q0;
  const std::size_t b1 = std::size_t{1} << q1;
  const std::size_t b2 = std::size_t{1} << q2;
  return {base,      base + b2,      base + b1,      base + b1 + b2,
          base + b0, base + b0 + b2, base + b0 + b1, base + b0 + b1 + b2};
}

// The generic form for 2^K amplitudes on K qubits.
template <std::size_t K>
constexpr std::array<std::size_t, (std::size_t{1} << K)> qubit_matrix_indices(
    std::size_t base, const std::array<std::uint8_t, K>& qubits) {
  if constexpr (K == 1) {
    return qubit_matrix_indices1(base, qubits[0]);
  } else if constexpr (K == 2) {
    return qubit_matrix_indices2(base, qubits[0], qubits[1]);
  } else {
    static_assert(K == 3, "gates act on one, two or three qubits");
    return qubit_matrix_indices3(base, qubits[0], qubits[1], qubits[2]);
  }
}

}  // namespace morvane
