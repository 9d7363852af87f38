#pragma once
// Tolerant reals: a binary64 value whose equality, hash and order look at the
// value on a grid of 2^-24, so that results computed along different roads
// compare equal when they agree to about seven decimals. Arithmetic stays
// plain IEEE binary64; nothing is snapped to the grid.
#include <cmath>
#include <compare>
#include <cstdint>
#include <string>

#include "utils/hash.h"

namespace morvane {

namespace detail {
// Rust's saturating float-to-i64 cast: NaN gives 0, out of range saturates.
inline std::int64_t saturating_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x < -9223372036854775808.0) return INT64_MIN;
  if (x >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<std::int64_t>(x);
}
}  // namespace detail

struct Qreal {
  double v = 0.0;

  constexpr Qreal() = default;
  constexpr Qreal(double x) : v(x) {}  // NOLINT: a Qreal is a double with a grid

  // The grid value: v * 2^24 rounded half away from zero, saturated to i64,
  // read as unsigned.
  std::uint64_t percision_repr() const {
    const double x = v * 16777216.0;
    // At or beyond 2^52 every double is integral already (NaN and the
    // infinities take this road too); below it, truncate and correct by the
    // exact fraction, which rounds halves away from zero without a libm call.
    if (!(std::fabs(x) < 4503599627370496.0)) {
      return static_cast<std::uint64_t>(detail::saturating_i64(x));
    }
    auto i = static_cast<std::int64_t>(x);
    const double frac = x - static_cast<double>(i);
    if (frac >= 0.5) {
      ++i;
    } else if (frac <= -0.5) {
      --i;
    }
    return static_cast<std::uint64_t>(i);
  }
  bool loose_eq(Qreal o) const {
    // The cast truncates toward zero.
    return detail::saturating_i64(v * 256.0) == detail::saturating_i64(o.v * 256.0);
  }
  bool near_zero() const { return std::fabs(v) < 5.9604644775390625e-08; }
  Qreal sqrt() const { return std::sqrt(v); }

  friend bool operator==(Qreal a, Qreal b) { return a.percision_repr() == b.percision_repr(); }
  // Unsigned order of the grid values: non-negative values first, ascending,
  // then negative values, ascending.
  friend auto operator<=>(Qreal a, Qreal b) { return a.percision_repr() <=> b.percision_repr(); }

  friend Qreal operator+(Qreal a, Qreal b) { return a.v + b.v; }
  friend Qreal operator-(Qreal a, Qreal b) { return a.v - b.v; }
  friend Qreal operator*(Qreal a, Qreal b) { return a.v * b.v; }
  friend Qreal operator/(Qreal a, Qreal b) { return a.v / b.v; }
  Qreal operator-() const { return -v; }
  Qreal& operator+=(Qreal o) { v += o.v; return *this; }
  Qreal& operator-=(Qreal o) { v -= o.v; return *this; }
  Qreal& operator*=(Qreal o) { v *= o.v; return *this; }
  Qreal& operator/=(Qreal o) { v /= o.v; return *this; }

  void hash(ValueHasher& h) const { h.write_u64(percision_repr()); }
};

// A complex number with `Qreal` parts: amplitudes and matrix entries. Equal
// when both parts are equal; hashed as the real part, then the imaginary part;
// plain complex arithmetic on the parts.
struct Complex {
  Qreal re;
  Qreal im;

  friend bool operator==(Complex a, Complex b) { return a.re == b.re && a.im == b.im; }
  void hash(ValueHasher& h) const {
    re.hash(h);
    im.hash(h);
  }
};

// Text of a float: without a precision the shortest digits that read back as
// the same value, never in exponent form, no fraction for integral values
// (1 for 1.0, 0.0000001 for 1e-7); with a precision exactly that many digits
// after the point. NaN prints as NaN, infinities as inf and -inf. With
// `force_sign` a + precedes non-negative values.
std::string format_real(double v, int precision = -1, bool force_sign = false);

}  // namespace morvane
