/*
 * Pins down Qreal's grid value and what is built on it, with fixed cases and a sweep against
 * std::round, along with the coarser truncating equality, the near-zero bound, hashing and the
 * text of format_real.
 */
#include "utils/qreal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Qreal, GridValues) {
  EXPECT_EQ(Qreal(std::ldexp(1.0, -25)).percision_repr(), 1u);  // a half rounds away from zero
  EXPECT_EQ(Qreal(-std::ldexp(1.0, -25)).percision_repr(), UINT64_MAX);
  // 2.5 on the grid truncates to 2, and the fraction of exactly 0.5 lifts it to 3.
  EXPECT_EQ(Qreal(2.5 / 16777216.0).percision_repr(), 3u);
  EXPECT_EQ(Qreal(-2.5 / 16777216.0).percision_repr(), static_cast<std::uint64_t>(-3));
  // NaN fails the below-2^52 test and saturates to 0, the same grid value as zero.
  EXPECT_EQ(Qreal(kNaN).percision_repr(), 0u);
  EXPECT_EQ(Qreal(1e300).percision_repr(), static_cast<std::uint64_t>(INT64_MAX));
  EXPECT_EQ(Qreal(-1e300).percision_repr(), static_cast<std::uint64_t>(INT64_MIN));
}

TEST(Qreal, Equality) {
  // 1e-9 times 2^24 is about 0.017, which rounds to grid value 0.
  EXPECT_EQ(Qreal(1e-9), Qreal(0.0));
  EXPECT_EQ(Qreal(-1e-9), Qreal(0.0));
  EXPECT_EQ(Qreal(0.0), Qreal(-0.0));
  EXPECT_EQ(Qreal(kNaN), Qreal(0.0));
  EXPECT_EQ(Qreal(kNaN), Qreal(kNaN));
  // Both products exceed the i64 range and saturate to INT64_MAX, so they compare equal.
  EXPECT_EQ(Qreal(1e300), Qreal(1e299));
  EXPECT_EQ(Qreal(-1e300), Qreal(-1e299));
  // A difference of 1e-6 is about 16.8 grid steps.
  EXPECT_NE(Qreal(1.0), Qreal(1.0 + 1e-6));
}

TEST(Qreal, UnsignedOrder) {
  // Read as unsigned, -1.0 has grid value 2^64 - 2^24, far above the 2^24 of 1.0.
  EXPECT_LT(Qreal(1.0), Qreal(-1.0));
  EXPECT_LT(Qreal(-2.0), Qreal(-1.0));
  EXPECT_LT(Qreal(0.0), Qreal(1.0));
  EXPECT_LT(Qreal(0.3), Qreal(-0.1));
  // NaN and -0.0 both have grid value 0, so neither is below the other.
  EXPECT_FALSE(Qreal(kNaN) < Qreal(-0.0));
  EXPECT_FALSE(Qreal(-0.0) < Qreal(kNaN));
}

TEST(Qreal, LooseEqualityAndNearZero) {
  // 0.0039 times 256 is about 0.998, and its negative is about -0.998; both truncate to 0.
  EXPECT_TRUE(Qreal(0.0039).loose_eq(Qreal(-0.0039)));
  // 256 against 253.44, which truncates to 253.
  EXPECT_FALSE(Qreal(1.0).loose_eq(Qreal(0.99)));
  // The bound is exactly 2^-24 and the test is strict, so 2^-24 itself is not near zero.
  EXPECT_FALSE(Qreal(std::ldexp(1.0, -24)).near_zero());
  EXPECT_TRUE(Qreal(std::ldexp(1.0, -25)).near_zero());
  EXPECT_FALSE(Qreal(kNaN).near_zero());
}

TEST(Qreal, HashWritesTheGridValue) {
  ValueHasher a, b;
  Qreal(0.0).hash(a);
  Qreal(-0.0).hash(b);
  EXPECT_EQ(a.finish(), b.finish());
  ValueHasher c;
  c.write_u64(1);
  ValueHasher d;
  Qreal(std::ldexp(1.0, -24)).hash(d);
  // 2^-24 has grid value 1, so its hash matches a raw write of 1.
  EXPECT_EQ(c.finish(), d.finish());
}

// -0.0 keeps its minus sign in both forms, and force_sign adds + only when the sign bit is clear.
TEST(FormatReal, ShortestFixed) {
  struct Case {
    double v;
    int precision;
    bool sign;
    const char* text;
  } cases[] = {
      {1.0, -1, false, "1"},
      {0.5, -1, false, "0.5"},
      {-0.0, -1, false, "-0"},
      {1e-7, -1, false, "0.0000001"},
      {1.0471975511965976, -1, false, "1.0471975511965976"},
      {1e21, -1, false, "1000000000000000000000"},
      {1.0, 4, false, "1.0000"},
      {0.6, 4, false, "0.6000"},
      {-0.0, 4, false, "-0.0000"},
      {0.5, 4, true, "+0.5000"},
      {-0.5, 4, true, "-0.5000"},
      {kNaN, -1, false, "NaN"},
      {kNaN, 4, false, "NaN"},
      {INFINITY, -1, false, "inf"},
      {-INFINITY, 4, false, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_real(c.v, c.precision, c.sign), c.text) << c.v;
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// The grid value agrees with rounding half away from zero on values around
// every half and near the precision limits.
TEST(Qreal, GridValueMatchesRoundHalfAwayFromZero) {
  // 0.49999999999999994 is the double just below one half and must give 0; 4503599627370495.5 is a
  // half just below 2^52 and takes the truncating road; 2^52 takes the integral road; 9.3e18 lies
  // past the i64 range.
  std::vector<double> xs = {0.0, 0.5, 1.5, 2.5, 0.49999999999999994, 4503599627370495.5,
                            4503599627370496.0, 9007199254740993.0, 1e18, 9.3e18, -9.3e18};
  for (double k = -40; k <= 40; k += 0.25) xs.push_back(k);
  for (double x : xs) {
    for (double s : {1.0, -1.0}) {
      const double g = s * x;
      const double expect = std::round(g);
      // Dividing by 2^24 is exact, so the product inside percision_repr gives g back, as the
      // assertion checks.
      const Qreal q(g / 16777216.0);
      ASSERT_EQ(static_cast<double>(g / 16777216.0) * 16777216.0, g);
      // The expected value is saturated too, matching what the grid value does for 9.3e18 and
      // -9.3e18.
      const auto want = static_cast<std::uint64_t>(detail::saturating_i64(expect));
      EXPECT_EQ(q.percision_repr(), want) << g;
    }
  }
}

}  // namespace
}  // namespace morvane
