#include "state/state_vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "utils/hash.h"
#include "utils/panic.h"

namespace morvane {

namespace {

// Cache-line alignment keeps the kernels' loads within as few lines as
// possible and lets the compiler use aligned vector moves.
constexpr std::align_val_t kAlignment{64};

[[noreturn]] void index_out_of_bounds(std::size_t len, std::size_t index) {
  panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

// The amplitude count 1 << n in a 32-bit machine word: a shift of 32 or more
// places does not fit.
std::size_t checked_len(std::uint32_t n) {
  check(n < 32, "Number of qubits too large, resulting in overflow for state vector size.");
  return std::size_t{1} << n;
}

// Both parts of an amplitude are within 2^-24 of zero.
bool near_zero(double re, double im) { return Qreal(re).near_zero() && Qreal(im).near_zero(); }

}  // namespace

void StateVec::FreeAmplitudes::operator()(Qreal* p) const noexcept {
  ::operator delete(p, kAlignment);
}

StateVec::Amplitudes StateVec::allocate(std::size_t len) {
  return Amplitudes(static_cast<Qreal*>(::operator new(len * sizeof(Qreal), kAlignment)));
}

StateVec::StateVec(Amplitudes re, Amplitudes im, std::size_t len)
    : re_(std::move(re)), im_(std::move(im)), len_(len) {}

StateVec::StateVec(StateVec&& other) noexcept
    : re_(std::move(other.re_)), im_(std::move(other.im_)), len_(std::exchange(other.len_, 0)) {}

StateVec& StateVec::operator=(StateVec&& other) noexcept {
  re_ = std::move(other.re_);
  im_ = std::move(other.im_);
  len_ = std::exchange(other.len_, 0);
  return *this;
}

StateVec StateVec::zeros(std::uint32_t n) {
  const std::size_t len = checked_len(n);
  Amplitudes re = allocate(len);
  Amplitudes im = allocate(len);
  std::uninitialized_value_construct_n(re.get(), len);
  std::uninitialized_value_construct_n(im.get(), len);
  return StateVec(std::move(re), std::move(im), len);
}

StateVec StateVec::new_state(std::span<const double> re, std::span<const double> im) {
  if (re.size() != im.size()) {
    panic(fmt::format("Real and imaginary parts must have the same length (re: {}, im: {})",
                      re.size(), im.size()));
  }
  morvane::check(std::has_single_bit(re.size()), "Length must be a power of 2");
  // A length of 2^32 or more meets the qubit-count check of `zeros`.
  StateVec s = zeros(static_cast<std::uint32_t>(std::countr_zero(re.size())));
  std::copy(re.begin(), re.end(), s.re_.get());
  std::copy(im.begin(), im.end(), s.im_.get());
  return s;
}

StateVec StateVec::from_random(ChaCha12Rng& rng, std::uint32_t n) {
  StateVec s = zeros(n);
  // Every real part is drawn before any imaginary part.
  for (Qreal& v : s.re()) v = rng.next_f64();
  for (Qreal& v : s.im()) v = rng.next_f64();
  s.divide_by_norm();
  s.normalize_arg();
  return s;
}

StateVec StateVec::from_random_symmetric(ChaCha12Rng& rng, std::uint32_t n) {
  StateVec s = zeros(n);
  // One value per number of set bits: n + 1 real values, then n + 1
  // imaginary ones. At most 32 of each, as n < 32 here.
  std::array<double, 32> re_by_weight{};
  std::array<double, 32> im_by_weight{};
  for (std::uint32_t w = 0; w <= n; ++w) re_by_weight[w] = rng.next_f64();
  for (std::uint32_t w = 0; w <= n; ++w) im_by_weight[w] = rng.next_f64();
  for (std::size_t i = 0; i < s.len_; ++i) {
    const int w = std::popcount(i);
    s.re_[i] = re_by_weight[w];
    s.im_[i] = im_by_weight[w];
  }
  s.divide_by_norm();
  s.normalize_arg();
  return s;
}

StateVec StateVec::clone() const {
  Amplitudes re = allocate(len_);
  Amplitudes im = allocate(len_);
  std::uninitialized_copy_n(re_.get(), len_, re.get());
  std::uninitialized_copy_n(im_.get(), len_, im.get());
  return StateVec(std::move(re), std::move(im), len_);
}

Complex StateVec::at(std::size_t i) const {
  if (i >= len_) index_out_of_bounds(len_, i);
  return Complex{re_[i], im_[i]};
}

void StateVec::set(std::size_t i, Complex value) {
  if (i >= len_) index_out_of_bounds(len_, i);
  re_[i] = value.re;
  im_[i] = value.im;
}

double StateVec::squared_norm() const {
  double s = 0.0;
  // The two squares of one amplitude are added first, then to the sum.
  for (std::size_t i = 0; i < len_; ++i) s = s + (re_[i].v * re_[i].v + im_[i].v * im_[i].v);
  return s;
}

void StateVec::divide_by_norm() {
  const double norm = std::sqrt(squared_norm());
  if (norm == 0.0) {
    // Nothing to scale: dividing would fill the state with NaN. The only
    // direction a vanishing state can promise is the first basis state.
    std::fill_n(re_.get(), len_, Qreal(0.0));
    std::fill_n(im_.get(), len_, Qreal(0.0));
    re_[0] = 1.0;
    return;
  }
  // A division by the norm, not a multiplication by its reciprocal: the
  // bits differ.
  for (std::size_t i = 0; i < len_; ++i) {
    re_[i] = re_[i].v / norm;
    im_[i] = im_[i].v / norm;
  }
}

void StateVec::normalize() {
  divide_by_norm();
  normalize_arg();
}

void StateVec::normalize_arg() {
  double cre = re_[0].v;
  double cim = im_[0].v;
  bool have_reference = true;
  if (near_zero(cre, cim)) {
    cre = re_[len_ - 1].v;
    cim = im_[len_ - 1].v;
    if (near_zero(cre, cim)) {
      double sre = 0.0;
      double sim = 0.0;
      for (std::size_t i = 0; i < len_; ++i) {
        sre = sre + re_[i].v;
        sim = sim + im_[i].v;
      }
      if (near_zero(sre, sim)) {
        // The amplitudes cancel out, so the sum names no phase: its own
        // phase would be rounding noise (or, for an exact zero, a division
        // by zero filling the state with NaN), and two states equal up to a
        // global phase would come out different. Circuits of Clifford gates
        // make such states all the time. Further references that turn with
        // the global phase and that no relabelling of the qubits changes:
        // the sums over the basis states with equally many qubits set, then
        // the same sums with each amplitude weighted by its squared modulus.
        have_reference = false;
        const std::size_t n = nqubits();
        for (int weighted = 0; weighted < 2 && !have_reference; ++weighted) {
          for (std::size_t weight = 1; weight < n && !have_reference; ++weight) {
            sre = 0.0;
            sim = 0.0;
            for (std::size_t i = 0; i < len_; ++i) {
              if (static_cast<std::size_t>(std::popcount(i)) != weight) continue;
              const double are = re_[i].v;
              const double aim = im_[i].v;
              const double w = weighted ? are * are + aim * aim : 1.0;
              sre = sre + are * w;
              sim = sim + aim * w;
            }
            have_reference = !near_zero(sre, sim);
          }
        }
      }
      if (have_reference) {
        const double m = std::sqrt(sre * sre + sim * sim);
        cre = sre / m;
        cim = sim / m;
      } else {
        // Every such sum vanishes: no reference is left that a relabelling
        // is sure to keep, so the first amplitude that is not near zero gives the
        // phase, which still makes states equal up to a phase come out
        // equal; when there is none, the phase stays.
        for (std::size_t i = 0; i < len_ && !have_reference; ++i) {
          if (!near_zero(re_[i].v, im_[i].v)) {
            cre = re_[i].v;
            cim = im_[i].v;
            have_reference = true;
          }
        }
      }
    }
  }
  if (have_reference) {
    // f = conj(c) / |c|.
    const double m2 = cre * cre + cim * cim;
    const double r = std::sqrt(m2);
    const double fre = (cre / m2) * r;
    const double fim = ((-cim) / m2) * r;
    for (std::size_t i = 0; i < len_; ++i) {
      const double are = re_[i].v;
      const double aim = im_[i].v;
      re_[i] = are * fre - aim * fim;
      im_[i] = are * fim + aim * fre;
    }
  }
  // Removes the rounding left in the imaginary part of amplitude 0 when it
  // is the reference (and is done whichever amplitude was).
  im_[0] = 0.0;
}

std::uint64_t StateVec::hash_value() const {
  ValueHasher h;
  h.write_word(len_);
  for (std::size_t i = 0; i < len_; ++i) h.write_u64(re_[i].percision_repr());
  h.write_word(len_);
  for (std::size_t i = 0; i < len_; ++i) h.write_u64(im_[i].percision_repr());
  return h.finish();
}

bool StateVec::check() const { return Qreal(squared_norm() - 1.0).near_zero(); }

bool operator==(const StateVec& a, const StateVec& b) {
  return std::ranges::equal(a.re(), b.re()) && std::ranges::equal(a.im(), b.im());
}

std::strong_ordering operator<=>(const StateVec& a, const StateVec& b) {
  const auto re = std::lexicographical_compare_three_way(a.re().begin(), a.re().end(),
                                                         b.re().begin(), b.re().end());
  if (re != 0) return re;
  return std::lexicographical_compare_three_way(a.im().begin(), a.im().end(), b.im().begin(),
                                                b.im().end());
}

bool StateVec::loose_eq(const StateVec& other) const {
  const std::size_t n = std::min(len_, other.len_);
  for (std::size_t i = 0; i < n; ++i) {
    if (!re_[i].loose_eq(other.re_[i])) return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!im_[i].loose_eq(other.im_[i])) return false;
  }
  return true;
}

std::string StateVec::to_string() const {
  std::string out = "[";
  for (std::size_t i = 0; i < len_; ++i) {
    if (i > 0) out += ", ";
    const Qreal re = re_[i];
    const Qreal im = im_[i];
    if (im.near_zero()) {
      out += format_real(re.v, 4);
    } else if (re.near_zero()) {
      out += format_real(im.v, 4);
      out += 'j';
    } else {
      out += format_real(re.v, 4);
      out += format_real(im.v, 4, true);
      out += 'j';
    }
  }
  out += ']';
  return out;
}

}  // namespace morvane
