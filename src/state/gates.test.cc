#include "state/gates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "circ/gates.h"
#include "circ/instr.h"
#include "utils/testing.h"
#include "state/testing.h"

namespace morvane {
namespace {

using namespace testing;

const double kC = std::bit_cast<double>(0x3FE6A09E667F3BCDULL);

StateVec basis(std::uint32_t n, std::size_t index) {
  StateVec s = StateVec::zeros(n);
  s.set(index, Complex{1.0, 0.0});
  return s;
}

using Qubits = std::vector<std::uint8_t>;

TEST(GateKernels, HadamardOnEitherQubit) {
  StateVec s = basis(2, 0);
  s.apply(Qubits{0}, gates::H());
  EXPECT_TRUE(bit_identical(s, state({kC, kC, 0.0, 0.0}))) << s;
  StateVec t = basis(2, 0);
  t.apply(Qubits{1}, gates::H());
  EXPECT_TRUE(bit_identical(t, state({kC, 0.0, kC, 0.0}))) << t;
}

TEST(GateKernels, ControlIsTheFirstQubitIndex) {
  StateVec one = basis(2, 1);  // qubit 0 set
  one.apply(Qubits{0, 1}, gates::CX());
  EXPECT_TRUE(bit_identical(one, basis(2, 3)));
  StateVec two = basis(2, 2);  // only qubit 1 set: the control is off
  two.apply(Qubits{0, 1}, gates::CX());
  EXPECT_TRUE(bit_identical(two, basis(2, 2)));
  // On three qubits with the control above the target.
  StateVec three = basis(3, 0b100);
  three.apply(Qubits{2, 0}, gates::CX());
  EXPECT_TRUE(bit_identical(three, basis(3, 0b101)));
}

TEST(GateKernels, SwapExchangesTheQubits) {
  StateVec s = basis(3, 0b001);
  s.apply(Qubits{0, 2}, gates::SWAP());
  EXPECT_TRUE(bit_identical(s, basis(3, 0b100)));
}

TEST(GateKernels, OneQubitKernelsMultiplyTheUpperAmplitude) {
  const std::complex<double> a0(0.25, -0.5), a1(0.75, 0.125);
  struct Case {
    Gate16 gate;
    std::complex<double> new1;
  };
  const Case cases[] = {
      {gates::Z(), -a1},
      {gates::S(), {a1.real() * 0.0 - a1.imag(), a1.imag() * 0.0 + a1.real()}},
      {gates::SDG(), {a1.real() * -0.0 + a1.imag(), a1.imag() * -0.0 - a1.real()}},
      {gates::T(), {a1.real() * kC - a1.imag() * kC, a1.imag() * kC + a1.real() * kC}},
      {gates::TDG(), {a1.real() * kC + a1.imag() * kC, a1.imag() * kC - a1.real() * kC}},
  };
  for (const Case& c : cases) {
    StateVec s = state({a0, a1});
    s.apply(Qubits{0}, c.gate);
    EXPECT_TRUE(bit_identical(s, state({a0, c.new1}))) << c.gate.display() << ": " << s;
  }
  StateVec x = state({a0, a1});
  x.apply(Qubits{0}, gates::X());
  EXPECT_TRUE(bit_identical(x, state({a1, a0})));
}

TEST(GateKernels, ProductsWithZeroAreComputed) {
  // a1 * i with a1 = inf: the real part is inf * 0 - 0 = NaN, which a kernel
  // that dropped the zero product would not give.
  StateVec s = state({0.0, INFINITY});
  s.apply(Qubits{0}, gates::S());
  EXPECT_TRUE(std::isnan(s.re()[1].v));
  // -0.0 comes out where the table says so: (0 + 0i) * (-0.0 - 1i).
  StateVec t = state({0.0, 0.0});
  t.apply(Qubits{0}, gates::SDG());
  EXPECT_FALSE(std::signbit(t.re()[1].v));
  EXPECT_TRUE(std::signbit(t.im()[1].v));
}

TEST(GateKernels, SThenSdgRestoresTheState) {
  auto rng = seeded(1);
  const StateVec start = StateVec::from_random(rng, 3);
  StateVec s = start.clone();
  s.apply(Qubits{1}, gates::S());
  EXPECT_NE(s, start);
  s.apply(Qubits{1}, gates::SDG());
  EXPECT_EQ(s, start);
  for (std::size_t i = 0; i < s.len(); ++i) {
    EXPECT_EQ(s.re()[i].v, start.re()[i].v);  // up to the sign of zeros
    EXPECT_EQ(s.im()[i].v, start.im()[i].v);
  }
}

TEST(GateKernels, TableKeysTheNineBuiltins) {
  const auto& funcs = GATE_FUNCS();
  EXPECT_EQ(funcs.find(gates::H()), &perform_h_gate);
  EXPECT_EQ(funcs.find(gates::X()), &perform_x_gate);
  EXPECT_EQ(funcs.find(gates::Z()), &perform_z_gate);
  EXPECT_EQ(funcs.find(gates::T()), &perform_t_gate);
  EXPECT_EQ(funcs.find(gates::TDG()), &perform_tdg_gate);
  EXPECT_EQ(funcs.find(gates::S()), &perform_s_gate);
  EXPECT_EQ(funcs.find(gates::SDG()), &perform_sdg_gate);
  EXPECT_EQ(funcs.find(gates::SWAP()), &perform_swap_gate);
  EXPECT_EQ(funcs.find(gates::CX()), &perform_cx_gate);
  for (const char* name : {"i", "y", "cz", "cy", "rz(pi/3)"}) {
    EXPECT_EQ(funcs.find(*Gate16::from_name(name)), nullptr) << name;
  }
  EXPECT_EQ(funcs.find(Gate16(60000)), nullptr);
}

TEST(GateKernels, UserGateWithTheMatrixOfXRunsTheXKernel) {
  const Complex o{0.0, 0.0}, l{1.0, 0.0};
  const Gate16 g = Gate16::new_gate("myx", {}, GateMatrix::from_rows({{o, l}, {l, o}}));
  EXPECT_EQ(g, gates::X());
  EXPECT_EQ(GATE_FUNCS().find(g), &perform_x_gate);
  StateVec s = basis(1, 0);
  s.apply(Qubits{0}, g);
  EXPECT_TRUE(bit_identical(s, basis(1, 1)));
}

TEST(Multiply, TwoQubitMatrixFollowsTheQubitOrder) {
  const GateMatrix cx = gates::CX().matrix([](const GateMatrix& m) { return m; });
  // Indices (1, 0): qubit 1 controls, qubit 0 flips.
  StateVec s = basis(2, 2);
  s.multiply(Qubits{1, 0}, cx);
  EXPECT_EQ(s, basis(2, 3));
  StateVec t = basis(2, 1);
  t.multiply(Qubits{1, 0}, cx);
  EXPECT_EQ(t, basis(2, 1));
}

TEST(Multiply, ThreeQubitMatrixIndexBits) {
  // diag(1, ..., 8): amplitude i is scaled by 1 + m, where m is the matrix
  // index of i for the qubits (2, 0, 1): bit 2 of i is its most significant
  // bit, bit 0 the middle one, bit 1 the least significant.
  GateMatrix d(8, 8);
  for (std::size_t m = 0; m < 8; ++m) d(m, m) = Complex{static_cast<double>(m + 1), 0.0};
  StateVec s = state({1, 1, 1, 1, 1, 1, 1, 1});
  s.multiply(Qubits{2, 0, 1}, d);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t m = ((i >> 2) & 1) * 4 + (i & 1) * 2 + ((i >> 1) & 1);
    EXPECT_EQ(s.re()[i].v, static_cast<double>(m + 1)) << i;
  }
  // On a larger state every base gets the same treatment.
  StateVec big = StateVec::zeros(5);
  for (std::size_t i = 0; i < 32; ++i) big.set(i, Complex{1.0, 0.0});
  big.multiply(Qubits{3, 1, 4}, d);
  for (std::size_t i = 0; i < 32; ++i) {
    const std::size_t m = ((i >> 3) & 1) * 4 + ((i >> 1) & 1) * 2 + ((i >> 4) & 1);
    EXPECT_EQ(big.re()[i].v, static_cast<double>(m + 1)) << i;
  }
}

TEST(Multiply, AccumulatesColumnsInIncreasingOrder) {
  // Row 0 sums columns 0, 1, 2, which for the qubits (0, 1) are amplitudes
  // 0, 2, 1; summed in any other order the last bit differs.
  ASSERT_NE((0.1 + 0.3) + 0.2, 0.1 + (0.3 + 0.2));
  GateMatrix m(4, 4);
  for (std::size_t j = 0; j < 3; ++j) m(0, j) = Complex{1.0, 0.0};
  StateVec s = state({0.1, 0.2, 0.3, 0.0});
  s.multiply(Qubits{0, 1}, m);
  EXPECT_EQ(s.re()[0].v, (0.1 + 0.3) + 0.2);

  // The running sum is multiplied by one with its zero products kept:
  // w = (-0.0, -1) becomes (+0.0, -1), so adding t_1 = (-0.0, 1) gives +0.0
  // where a plain sum would keep -0.0.
  const GateMatrix n = GateMatrix::from_rows(
      {{Complex{-1.0, 0.0}, Complex{1.0, 0.0}}, {Complex{0.0, 0.0}, Complex{1.0, 0.0}}});
  StateVec z = state({{0.0, 1.0}, {-0.0, 1.0}});
  z.multiply(Qubits{0}, n);
  EXPECT_EQ(z.re()[0].v, 0.0);
  EXPECT_FALSE(std::signbit(z.re()[0].v));
}

TEST(Multiply, RefusesWrongSizes) {
  StateVec s = StateVec::zeros(4);
  const GateMatrix m2(2, 2), m4(4, 4), m8(8, 8);
  expect_panic([&] { s.multiply(Qubits{}, m2); }, "Unsupported number of qubits: 0");
  expect_panic([&] { s.multiply(Qubits{0, 1, 2, 3}, m2); }, "Unsupported number of qubits: 4");
  expect_panic([&] { s.multiply(Qubits{0}, m4); },
               "assertion failed: matrix.nrows() == 2 && matrix.ncols() == 2");
  expect_panic([&] { s.multiply(Qubits{0, 1}, m2); },
               "assertion failed: matrix.nrows() == 4 && matrix.ncols() == 4");
  expect_panic([&] { s.multiply(Qubits{0, 1, 2}, m4); },
               "assertion failed: matrix.nrows() == 8 && matrix.ncols() == 8");
  expect_panic([&] { s.multiply(Qubits{0, 1, 2}, GateMatrix(8, 4)); },
               "assertion failed: matrix.nrows() == 8 && matrix.ncols() == 8");
  // A zero-qubit gate (1 x 1) given no qubit index.
  const Gate16 scalar =
      Gate16::new_gate("scalar", {}, GateMatrix::from_rows({{Complex{1.0, 0.0}}}));
  expect_panic([&] { s.apply(Qubits{}, scalar); }, "Unsupported number of qubits: 0");
  // A two-qubit gate on one qubit.
  expect_panic([&] { s.apply(Qubits{0}, *Gate16::from_name("cz")); },
               "assertion failed: matrix.nrows() == 2 && matrix.ncols() == 2");
}

TEST(GateApplication, BadQubitIndicesAreRefusedBeforeAnyChange) {
  auto rng = seeded(2);
  const StateVec start = StateVec::from_random(rng, 2);
  struct Case {
    Qubits qubits;
    Gate16 gate;
    const char* message;
  };
  const Gate16 y = *Gate16::from_name("y");
  const Gate16 cz = *Gate16::from_name("cz");
  const Case cases[] = {
      {{2}, gates::H(), "Qubit index 2 is out of range for a state of 2 qubits"},
      {{255}, gates::T(), "Qubit index 255 is out of range for a state of 2 qubits"},
      {{0, 1}, gates::H(), "The h kernel acts on 1 qubit(s) but was given 2 qubit indices"},
      {{}, gates::X(), "The x kernel acts on 1 qubit(s) but was given 0 qubit indices"},
      {{1, 1}, gates::CX(), "Qubit index 1 is given twice"},
      {{0, 3}, gates::SWAP(), "Qubit index 3 is out of range for a state of 2 qubits"},
      {{0}, gates::CX(), "The cx kernel acts on 2 qubit(s) but was given 1 qubit indices"},
      {{5}, y, "Qubit index 5 is out of range for a state of 2 qubits"},
      {{0, 0}, cz, "Qubit index 0 is given twice"},
      {{1, 2}, cz, "Qubit index 2 is out of range for a state of 2 qubits"},
  };
  for (const Case& c : cases) {
    StateVec s = start.clone();
    expect_panic([&] { s.apply(c.qubits, c.gate); }, c.message);
    EXPECT_TRUE(bit_identical(s, start)) << c.message;
  }
  StateVec s = start.clone();
  expect_panic([&] { s.multiply(Qubits{0, 1, 2}, GateMatrix(8, 8)); },
               "Qubit index 2 is out of range for a state of 2 qubits");
  EXPECT_TRUE(bit_identical(s, start));
}

TEST(GateApplication, AppliesInstructions) {
  StateVec s = basis(3, 0);
  const std::uint8_t q2[] = {2}, q21[] = {2, 1};
  s.apply(Instr32::make(gates::X(), q2));
  s.apply(Instr32::make(gates::CX(), q21));
  EXPECT_EQ(s, basis(3, 0b110));
}

// The nine kernels and the dense road through the gate's stored matrix agree
// on the grid, on random states and random qubits. (The t kernel uses
// 1/sqrt(2) for both parts of its phase, the table one bit less for the
// imaginary part; the grid hides that.)
TEST(GateApplication, KernelsAgreeWithTheDenseRoad) {
  const Gate16 kernel_gates[] = {gates::H(),   gates::X(),   gates::Z(),
                                 gates::T(),   gates::TDG(), gates::S(),
                                 gates::SDG(), gates::SWAP(), gates::CX()};
  auto rng = seeded(3);
  for (std::uint32_t n = 2; n <= 5; ++n) {
    StateVec kernel = StateVec::from_random(rng, n);
    StateVec dense = kernel.clone();
    for (int step = 0; step < 200; ++step) {
      const Gate16 g = kernel_gates[rng.next_u64() % 9];
      Qubits qubits;
      while (qubits.size() < g.nqargs()) {
        const auto q = static_cast<std::uint8_t>(rng.next_u64() % n);
        if (std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.push_back(q);
      }
      kernel.apply(qubits, g);
      g.matrix([&](const GateMatrix& m) { dense.multiply(qubits, m); });
      ASSERT_EQ(kernel, dense) << "n = " << n << ", step " << step << ", " << g.display();
    }
  }
}

}  // namespace
}  // namespace morvane
