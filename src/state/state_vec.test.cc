#include "state/state_vec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "utils/hash.h"
#include "utils/testing.h"
#include "state/testing.h"

namespace morvane {
namespace {

using namespace testing;

TEST(StateVec, ZerosAndSizes) {
  const StateVec z0 = StateVec::zeros(0);
  EXPECT_EQ(z0.len(), 1u);
  EXPECT_EQ(z0.nqubits(), 0u);
  EXPECT_EQ(amp(z0, 0), std::complex<double>(0.0, 0.0));
  const StateVec z3 = StateVec::zeros(3);
  EXPECT_EQ(z3.len(), 8u);
  EXPECT_EQ(z3.nqubits(), 3u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(amp(z3, i), std::complex<double>(0.0, 0.0));

  const std::string too_large =
      "Number of qubits too large, resulting in overflow for state vector size.";
  auto rng = seeded(1);
  expect_panic([] { StateVec::zeros(32); }, too_large);
  expect_panic([&] { StateVec::from_random(rng, 40); }, too_large);
  expect_panic([&] { StateVec::from_random_symmetric(rng, 32); }, too_large);
}

TEST(StateVec, NewChecksLengthsAndKeepsValues) {
  const std::vector<double> one{1.0}, two{3.0, 4.0}, three{1, 0, 0}, none{};
  expect_panic([&] { StateVec::new_state(two, one); },
               "Real and imaginary parts must have the same length (re: 2, im: 1)");
  expect_panic([&] { StateVec::new_state(three, three); }, "Length must be a power of 2");
  expect_panic([&] { StateVec::new_state(none, none); }, "Length must be a power of 2");
  const StateVec s = StateVec::new_state(two, std::vector<double>{0.0, -1.5});
  EXPECT_EQ(s.nqubits(), 1u);
  EXPECT_EQ(amp(s, 0), std::complex<double>(3.0, 0.0));  // not normalised
  EXPECT_EQ(amp(s, 1), std::complex<double>(4.0, -1.5));
  EXPECT_FALSE(s.check());
}

TEST(StateVec, AtAndSetStayWithinTheState) {
  StateVec s = StateVec::zeros(1);
  s.set(1, Complex{0.25, -2.0});
  EXPECT_EQ(amp(s, 1), std::complex<double>(0.25, -2.0));
  expect_panic([&] { (void)s.at(2); }, "index out of bounds: the len is 2 but the index is 2");
  expect_panic([&] { s.set(7, Complex{1.0, 0.0}); },
               "index out of bounds: the len is 2 but the index is 7");
}

TEST(StateVec, CloneIsDeepAndMoveHandsOver) {
  auto rng = seeded(2);
  StateVec a = StateVec::from_random(rng, 2);
  StateVec b = a.clone();
  EXPECT_TRUE(bit_identical(a, b));
  b.set(0, Complex{5.0, 0.0});
  EXPECT_NE(a, b);
  const Qreal* arrays = a.re().data();
  StateVec c = std::move(a);
  EXPECT_EQ(c.re().data(), arrays);
  EXPECT_EQ(a.len(), 0u);  // NOLINT: the moved-from state is empty
}

TEST(StateVec, RandomStateIsUnitWithCanonicalPhase) {
  for (std::uint8_t seed = 0; seed < 20; ++seed) {
    auto rng = seeded(seed);
    const StateVec s = StateVec::from_random(rng, 3);
    EXPECT_TRUE(s.check());
    EXPECT_GT(s.re()[0].v, 0.0);
    EXPECT_EQ(s.im()[0].v, 0.0);
    EXPECT_FALSE(std::signbit(s.im()[0].v));
  }
  // Equal generators, equal bits.
  auto r1 = seeded(7), r2 = seeded(7);
  EXPECT_TRUE(bit_identical(StateVec::from_random(r1, 4), StateVec::from_random(r2, 4)));
}

TEST(StateVec, RandomDrawsRealPartsBeforeImaginaryParts) {
  // One qubit: re0, re1, im0, im1 in that order, then normalised.
  auto rng = seeded(3);
  auto copy = rng;
  const double re0 = copy.next_f64(), re1 = copy.next_f64();
  const double im0 = copy.next_f64(), im1 = copy.next_f64();
  StateVec expected = StateVec::new_state(std::vector<double>{re0, re1}, std::vector<double>{im0, im1});
  expected.normalize();
  const StateVec s = StateVec::from_random(rng, 1);
  EXPECT_TRUE(bit_identical(s, expected));
  EXPECT_EQ(rng.next_u64(), copy.next_u64());
}

TEST(StateVec, SymmetricStateDependsOnlyOnHammingWeight) {
  auto rng = seeded(4);
  auto copy = rng;
  const StateVec s = StateVec::from_random_symmetric(rng, 2);
  for (int i = 0; i < 6; ++i) copy.next_f64();
  EXPECT_EQ(rng.next_u64(), copy.next_u64());  // exactly six reals drawn
  EXPECT_EQ(amp(s, 1), amp(s, 2));
  EXPECT_NE(amp(s, 0), amp(s, 1));
  EXPECT_NE(amp(s, 3), amp(s, 1));
  EXPECT_TRUE(s.check());

  const StateVec big = StateVec::from_random_symmetric(rng, 5);
  for (std::size_t i = 0; i < big.len(); ++i) {
    const std::size_t same_weight = (std::size_t{1} << std::popcount(i)) - 1;
    EXPECT_EQ(amp(big, i), amp(big, same_weight)) << i;
  }
}

TEST(StateVec, NormalizeDividesByTheNormThenFixesThePhase) {
  StateVec s = state({3.0, 4.0});
  s.normalize();
  EXPECT_EQ(amp(s, 0), std::complex<double>(3.0 / 5.0, 0.0));
  EXPECT_EQ(amp(s, 1), std::complex<double>(4.0 / 5.0, 0.0));
  EXPECT_TRUE(s.check());

  StateVec p = state({{0.0, 2.0}, {2.0, 0.0}});
  p.normalize();
  EXPECT_EQ(p, state({std::sqrt(0.5), {0.0, -std::sqrt(0.5)}}));
}

TEST(StateVec, NormalizeOfAVanishingStateGivesTheFirstBasisState) {
  // Dividing by a zero norm would leave NaN everywhere.
  for (double tiny : {0.0, 1e-170, -1e-200}) {
    StateVec s = state({tiny, {0.0, tiny}, tiny, tiny});
    s.normalize();
    EXPECT_TRUE(bit_identical(s, state({1.0, 0.0, 0.0, 0.0}))) << tiny << " " << s.to_string();
    EXPECT_TRUE(s.check());
  }
}

TEST(StateVec, NormalizeArgChoosesItsReference) {
  using C = std::complex<double>;
  const double h = std::sqrt(0.5);
  struct Case {
    const char* what;
    std::vector<C> in;
    std::vector<C> out;
  };
  const Case cases[] = {
      {"amplitude 0", {{0.0, 1.0}, {0.5, 0.0}}, {{1.0, 0.0}, {0.0, -0.5}}},
      // Amplitude 0 near zero: the last one becomes real (every amplitude
      // multiplied by i here).
      {"last amplitude", {0.0, 0.6, 0.0, {0.0, -1.0}}, {0.0, {0.0, 0.6}, 0.0, 1.0}},
      // Both near zero: the direction of the sum, here (1 + 1i).
      {"sum", {1e-9, {0.0, 1.0}, 1.0, 0.0}, {0.0, {h, h}, {h, -h}, 0.0}},
  };
  for (const Case& c : cases) {
    StateVec s = state(c.in);
    s.normalize_arg();
    EXPECT_EQ(s, state(c.out)) << c.what << ": " << s.to_string();
    EXPECT_EQ(s.im()[0].v, 0.0) << c.what;
    EXPECT_FALSE(std::signbit(s.im()[0].v)) << c.what;
  }

  // The last amplitude is the reference, and the small imaginary part left
  // in amplitude 0 by the rotation is still replaced by +0.0.
  StateVec s = state({{3e-9, -2e-9}, 0.0, 0.0, {0.0, 1.0}});
  s.normalize_arg();
  EXPECT_EQ(s.re()[0].v, -2e-9);  // (3e-9 - 2e-9i) * -i, before its imaginary part goes
  EXPECT_EQ(std::bit_cast<std::uint64_t>(s.im()[0].v), 0u);
  EXPECT_EQ(amp(s, 3), C(1.0, 0.0));
}

TEST(StateVec, NormalizeArgWithoutAPhaseReferenceMakesNoNaN) {
  // First and last amplitudes zero and the sum exactly zero: the first
  // amplitude that is not near zero gives the phase.
  StateVec s = state({0.0, {0.0, 1.0}, {0.0, -1.0}, 0.0});
  s.normalize_arg();
  EXPECT_EQ(s, state({0.0, 1.0, -1.0, 0.0}));
  // Nothing to take a phase from: the amplitudes stay.
  StateVec z = StateVec::zeros(2);
  z.normalize_arg();
  EXPECT_TRUE(bit_identical(z, StateVec::zeros(2)));
}

TEST(StateVec, NormalizeArgFallsBackToSumsOverEqualWeights) {
  // Amplitudes 0 and 7 and the whole sum vanish; the sum over the basis
  // states with one qubit set (here only index 4) is i, so the state turns
  // by -i, although index 3 comes first.
  StateVec s = state({0.0, 0.0, 0.0, 1.0, {0.0, 1.0}, -1.0, {0.0, -1.0}, 0.0});
  s.normalize_arg();
  EXPECT_EQ(s, state({0.0, 0.0, 0.0, {0.0, -1.0}, 1.0, {0.0, 1.0}, -1.0, 0.0}));
}

// States whose first and last amplitudes and whole sum vanish, as circuits
// of Clifford gates make them: the canonical phase must not depend on how
// the qubits are labelled, or one circuit and its relabelled copy would get
// different keys.
TEST(StateVec, NormalizeArgCommutesWithRelabellingWhenTheSumVanishes) {
  auto rng = seeded(9);
  for (int round = 0; round < 20; ++round) {
    StateVec s = StateVec::from_random(rng, 3);
    std::vector<std::complex<double>> amps;
    for (std::size_t i = 0; i < s.len(); ++i) amps.push_back(amp(s, i));
    amps[0] = amps[7] = 0.0;
    // Odd rounds cancel the sums of both weights on their own; even rounds
    // cancel the sum of weight 2 against that of weight 1.
    const std::complex<double> w1 = amps[1] + amps[2] + amps[4];
    const std::complex<double> w2 = amps[3] + amps[5] + amps[6];
    for (std::size_t i : {1u, 2u, 4u}) amps[i] -= round % 2 ? w1 / 3.0 : 0.0;
    for (std::size_t i : {3u, 5u, 6u}) amps[i] -= (round % 2 ? w2 : w1 + w2) / 3.0;
    for (Permut32 p : Permut32::all(3)) {
      StateVec a = state(amps);
      a.normalize_arg();
      a.apply_permutation(p);
      StateVec b = state(amps);
      b.apply_permutation(p);
      b.normalize_arg();
      EXPECT_EQ(a, b) << round << " " << p.to_string();
    }
  }
}

TEST(StateVec, KeyIgnoresGlobalPhase) {
  auto rng = seeded(5);
  const StateVec s = StateVec::from_random(rng, 3);
  for (double theta : {0.3, 1.0, 2.5, -2.0}) {
    const std::complex<double> phase = std::polar(1.0, theta);
    std::vector<std::complex<double>> amps;
    for (std::size_t i = 0; i < s.len(); ++i) amps.push_back(amp(s, i) * phase);
    StateVec t = state(amps);
    EXPECT_NE(t, s);
    t.normalize_arg();
    EXPECT_EQ(t, s) << theta;
    EXPECT_EQ(t.hash_value(), s.hash_value()) << theta;
  }
}

TEST(StateVec, KeyHashesLengthAndGridValuesOfEachArray) {
  const StateVec s = state({{1.0, -0.5}, {0.25, 0.0}});
  std::vector<unsigned char> bytes;
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(2, 4);
  put(Qreal(1.0).percision_repr(), 8);
  put(Qreal(0.25).percision_repr(), 8);
  put(2, 4);
  put(Qreal(-0.5).percision_repr(), 8);
  put(Qreal(0.0).percision_repr(), 8);
  EXPECT_EQ(s.hash_value(), siphash13(bytes.data(), bytes.size()));
}

TEST(StateVec, EqualityAndKeyWorkOnTheGrid) {
  const StateVec a = state({0.0, {0.5, 0.0}});
  const StateVec b = state({-0.0, {0.5 + 1e-9, -1e-9}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  EXPECT_EQ(a.hash_value(), b.hash_value());
  const StateVec c = state({0.0, {0.5, 1e-6}});
  EXPECT_NE(a, c);
  EXPECT_NE(a.hash_value(), c.hash_value());
}

TEST(StateVec, OrderIsUnsignedGridOrderRealPartsFirst) {
  const StateVec pos = state({0.3, 0.0});
  const StateVec neg = state({-0.1, 0.0});
  EXPECT_LT(pos, neg);  // negative values sort after non-negative ones
  EXPECT_LT(state({-0.2, 0.0}), neg);
  // Real parts decide before imaginary parts.
  EXPECT_LT(state({{0.1, 0.9}, 0.0}), state({{0.2, 0.0}, 0.0}));
  EXPECT_LT(state({{0.1, 0.0}, {0.5, 0.1}}), state({{0.1, 0.0}, {0.5, 0.2}}));
  EXPECT_GT(state({{0.1, 0.0}, {0.5, 0.2}}), state({{0.1, 0.0}, {0.5, 0.1}}));
  // A shorter state with an equal prefix sorts first.
  EXPECT_LT(state({0.3}), pos);
}

TEST(StateVec, LooseEqualityTruncatesToEighthsOfAPercent) {
  EXPECT_TRUE(state({0.0039, 1.0}).loose_eq(state({-0.0039, 1.001})));
  EXPECT_FALSE(state({0.0, 1.0}).loose_eq(state({0.0, 0.99})));
  EXPECT_FALSE(state({{0.0, 0.5}, 0.0}).loose_eq(state({{0.0, -0.5}, 0.0})));
}

TEST(StateVec, TextForm) {
  struct Case {
    std::vector<std::complex<double>> amps;
    const char* text;
  };
  const Case cases[] = {
      {{0.6, {0.0, 0.8}}, "[0.6000, 0.8000j]"},
      {{{0.5, 0.5}, {0.5, -0.5}}, "[0.5000+0.5000j, 0.5000-0.5000j]"},
      {{1.0, 0.0, 0.0, 0.0}, "[1.0000, 0.0000, 0.0000, 0.0000]"},
      {{{-1e-9, 1e-9}, {-0.25, -0.125}}, "[-0.0000, -0.2500-0.1250j]"},
      {{{0.0, -1.0}}, "[-1.0000j]"},
  };
  for (const Case& c : cases) EXPECT_EQ(state(c.amps).to_string(), c.text);
  EXPECT_EQ(fmt::format("{}", state({1.0})), "[1.0000]");
}

}  // namespace
}  // namespace morvane
