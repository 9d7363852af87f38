/*
 * Applies gates to a StateVec in one of two ways. StateVec::apply first looks the gate's handle up
 * in GATE_FUNCS, a table built once that holds the nine kernels defined here. A hit runs the
 * kernel; a miss passes the gate's matrix to StateVec::multiply, which picks a dense product for
 * one, two or three qubits. Both roads walk the bases given by for_each_base and run
 * check_qubit_indices before writing any amplitude, so a refused call leaves the state unchanged.
 */
#include "state/gates.h"

#include <bit>
#include <utility>

#include <fmt/format.h>

#include "circ/gates.h"
#include "state/indices.h"
#include "utils/panic.h"

namespace morvane {

namespace {

// The binary64 value nearest to 1/sqrt(2).
const double kC = std::bit_cast<double>(0x3FE6A09E667F3BCDULL);

// Sets bit q for each index: qubits (0, 2) give 0b101. Callers check the indices first, so each
// shift stays below the state's qubit count and no two indices collapse into one bit.
std::size_t qubit_mask(std::span<const std::uint8_t> qubits) {
  std::size_t mask = 0;
  for (std::uint8_t q : qubits) mask |= std::size_t{1} << q;
  return mask;
}

// Runs op(re0, im0, re1, im1) on the pair of amplitudes that differ only in
// the kernel's qubit, for every such pair.
template <class Op>
void one_qubit_kernel(StateVec& state, std::span<const std::uint8_t> qubits, const char* what,
                      Op op) {
  // The check comes before the pointers are taken and anything is written, so a bad index panics
  // with the state intact.
  check_qubit_indices(state, qubits, 1, what);
  double* re = &state.re().data()->v;
  double* im = &state.im().data()->v;
  // With one qubit the mask is just this bit. For q = 1 on three qubits the bases are 0, 1, 4 and
  // 5, giving the pairs (0, 2), (1, 3), (4, 6) and (5, 7).
  const std::size_t step = std::size_t{1} << qubits[0];
  for_each_base(state.nqubits(), step, [&](std::size_t b) {
    op(re[b], im[b], re[b + step], im[b + step]);
  });
}

// Exchanges amplitudes index[m1] and index[m2] of each base of a two-qubit
// gate on (q0, q1).
void exchange_two_qubit(StateVec& state, std::span<const std::uint8_t> qubits, const char* what,
                        std::size_t m1, std::size_t m2) {
  check_qubit_indices(state, qubits, 2, what);
  double* re = &state.re().data()->v;
  double* im = &state.im().data()->v;
  const unsigned q0 = qubits[0];
  const unsigned q1 = qubits[1];
  for_each_base(state.nqubits(), qubit_mask(qubits), [&](std::size_t b) {
    // The order is {base, +q1, +q0, +q0+q1}, so m = 2 and 3 are the two entries with q0 set, and m
    // = 1 and 2 are the two entries with exactly one of the qubits set.
    const auto idx = qubit_matrix_indices2(b, q0, q1);
    std::swap(re[idx[m1]], re[idx[m2]]);
    std::swap(im[idx[m1]], im[idx[m2]]);
  });
}

}  // namespace

void check_qubit_indices(const StateVec& state, std::span<const std::uint8_t> qubits,
                         std::size_t count, const char* what) {
  // The count is tested first, so a wrong count is reported before any index is examined.
  if (qubits.size() != count) {
    panic(fmt::format("{} acts on {} qubit(s) but was given {} qubit indices", what, count,
                      qubits.size()));
  }
  const std::size_t n = state.nqubits();
  std::size_t seen = 0;
  for (std::uint8_t q : qubits) {
    if (q >= n) {
      panic(fmt::format("Qubit index {} is out of range for a state of {} qubits", q, n));
    }
    // Only reached once q < n is known, so the shift cannot exceed the state's width; `seen`
    // records each index already met.
    if ((seen >> q) & 1) panic(fmt::format("Qubit index {} is given twice", q));
    seen |= std::size_t{1} << q;
  }
}

void perform_h_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  one_qubit_kernel(state, qubits, "The h kernel",
                   [](double& re0, double& im0, double& re1, double& im1) {
                     // Copies are needed because re0 and im0 are overwritten before re1 and im1
                     // are computed from the old values.
                     const double r0 = re0, i0 = im0, r1 = re1, i1 = im1;
                     re0 = (r0 + r1) * kC;
                     im0 = (i0 + i1) * kC;
                     re1 = (r0 - r1) * kC;
                     im1 = (i0 - i1) * kC;
                   });
}

void perform_x_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  one_qubit_kernel(state, qubits, "The x kernel",
                   [](double& re0, double& im0, double& re1, double& im1) {
                     std::swap(re0, re1);
                     std::swap(im0, im1);
                   });
}

void perform_z_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  one_qubit_kernel(state, qubits, "The z kernel", [](double&, double&, double& re1, double& im1) {
    re1 = -re1;
    im1 = -im1;
  });
}

void perform_s_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  // a1 * (0 + 1i), the zero products kept: they decide the signs of zeros.
  one_qubit_kernel(state, qubits, "The s kernel", [](double&, double&, double& re1, double& im1) {
    const double r = re1, i = im1;
    // With re1 = inf and im1 = 0 this gives inf * 0 - 0 = NaN, which is the case the tests check.
    re1 = r * 0.0 - i;
    im1 = i * 0.0 + r;
  });
}

void perform_sdg_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  // a1 * (-0.0 - 1i).
  one_qubit_kernel(state, qubits, "The sdg kernel",
                   [](double&, double&, double& re1, double& im1) {
                     const double r = re1, i = im1;
                     // On a zero amplitude this yields re = -0.0 + 0 = +0.0 and im = -0.0 - 0 =
                     // -0.0.
                     re1 = r * -0.0 + i;
                     im1 = i * -0.0 - r;
                   });
}

void perform_t_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  // a1 * (c + ci).
  one_qubit_kernel(state, qubits, "The t kernel", [](double&, double&, double& re1, double& im1) {
    // Each part is scaled by kC once and then combined: (r + i*j)(c + c*j) = (rc - ic) + (ic +
    // rc)j.
    const double u = re1 * kC;
    const double w = im1 * kC;
    re1 = u - w;
    im1 = w + u;
  });
}

void perform_tdg_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  // a1 * (c - ci).
  one_qubit_kernel(state, qubits, "The tdg kernel",
                   [](double&, double&, double& re1, double& im1) {
                     const double u = re1 * kC;
                     const double w = im1 * kC;
                     re1 = u + w;
                     im1 = w - u;
                   });
}

void perform_cx_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  // Where the control (matrix bit 1) is set, the target's two amplitudes
  // trade places.
  exchange_two_qubit(state, qubits, "The cx kernel", 2, 3);
}

void perform_swap_gate(StateVec& state, std::span<const std::uint8_t> qubits) {
  exchange_two_qubit(state, qubits, "The swap kernel", 1, 2);
}

GateFuncs::GateFuncs() {
  insert(gates::H(), perform_h_gate);
  insert(gates::X(), perform_x_gate);
  insert(gates::Z(), perform_z_gate);
  insert(gates::T(), perform_t_gate);
  insert(gates::TDG(), perform_tdg_gate);
  insert(gates::S(), perform_s_gate);
  insert(gates::SDG(), perform_sdg_gate);
  insert(gates::SWAP(), perform_swap_gate);
  insert(gates::CX(), perform_cx_gate);
}

void GateFuncs::insert(Gate16 gate, GateKernel kernel) {
  // The built-ins have the first handles of the table, so this holds.
  check(gate.id < kSlots, "A built-in gate has a handle beyond the kernel table");
  // A later insert for the same handle would overwrite the slot; each built-in here is inserted
  // once.
  kernels_[gate.id] = kernel;
}

const GateFuncs& GATE_FUNCS() {
  // A function-local static, so the table is built on the first call only, even when threads race
  // to make it.
  static const GateFuncs funcs;
  return funcs;
}

void StateVec::apply(std::span<const std::uint8_t> qubits, Gate16 gate) {
  // find gives null for handles at or above kSlots and for slots left empty, so such gates take
  // the matrix road.
  if (const GateKernel kernel = GATE_FUNCS().find(gate)) {
    kernel(*this, qubits);
    return;
  }
  gate.matrix([&](const GateMatrix& m) { multiply(qubits, m); });
}

namespace {

// The matrix product on K qubits. Each output row accumulates its columns in
// increasing order as t_j + e(w), where e(z) multiplies z by the complex one
// with its zero products kept; e of the matrix entries is taken once.
template <std::size_t K>
void multiply_on(StateVec& state, std::span<const std::uint8_t> qubits, const GateMatrix& matrix) {
  constexpr std::size_t N = std::size_t{1} << K;
  // The size is checked before the qubit indices, so a three-qubit matrix given two indices
  // reports the size.
  if (matrix.rows() != N || matrix.cols() != N) {
    panic(fmt::format("assertion failed: matrix.nrows() == {0} && matrix.ncols() == {0}", N));
  }
  check_qubit_indices(state, qubits, K, "A matrix product");
  std::array<double, N * N> mre;
  std::array<double, N * N> mim;
  const std::span<const Complex> entries = matrix.entries();  // column by column
  for (std::size_t r = 0; r < N; ++r) {
    for (std::size_t j = 0; j < N; ++j) {
      // Entries are stored column by column, so entry (r, j) sits at j * N + r. They are copied
      // into row-major arrays so that each output row reads its columns contiguously.
      const Complex z = entries[j * N + r];
      mre[r * N + j] = z.re.v - 0.0 * z.im.v;
      mim[r * N + j] = z.im.v + 0.0 * z.re.v;
    }
  }
  std::array<std::uint8_t, K> q;
  for (std::size_t j = 0; j < K; ++j) q[j] = qubits[j];
  for_each_base(state.nqubits(), qubit_mask(qubits), [&](std::size_t base) {
    const auto idx = qubit_matrix_indices<K>(base, q);
    // All N amplitudes are gathered before any row is written back, so no row reads a value that
    // another row has already replaced.
    const std::array<Complex, N> v = state.access<N>(idx);
    std::array<Complex, N> w;
    for (std::size_t r = 0; r < N; ++r) {
      const double* are = &mre[r * N];
      const double* aim = &mim[r * N];
      // Column 0 starts the sum without the e step; e is applied only to the running sum before
      // each later column is added.
      double wre = are[0] * v[0].re.v - aim[0] * v[0].im.v;
      double wim = are[0] * v[0].im.v + aim[0] * v[0].re.v;
      for (std::size_t j = 1; j < N; ++j) {
        const double tre = are[j] * v[j].re.v - aim[j] * v[j].im.v;
        const double tim = are[j] * v[j].im.v + aim[j] * v[j].re.v;
        // For w = (-0.0, -1): -0.0 - 0 * -1 = -0.0 - (-0.0) = +0.0, so the sign of a zero can
        // change here.
        const double ere = wre - 0.0 * wim;
        const double eim = wim + 0.0 * wre;
        wre = tre + ere;
        wim = tim + eim;
      }
      w[r] = Complex{wre, wim};
    }
    state.update<N>(idx, w);
  });
}

}  // namespace

void StateVec::multiply(std::span<const std::uint8_t> qubits, const GateMatrix& matrix) {
  // Counts 0 and above 3 panic here, before the matrix size is looked at.
  switch (qubits.size()) {
    case 1:
      return multiply_on<1>(*this, qubits, matrix);
    case 2:
      return multiply_on<2>(*this, qubits, matrix);
    case 3:
      return multiply_on<3>(*this, qubits, matrix);
    default:
      panic(fmt::format("Unsupported number of qubits: {}", qubits.size()));
  }
}

}  // namespace morvane
