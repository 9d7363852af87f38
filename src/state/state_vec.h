#pragma once
// State vectors of n qubits: 2^n complex amplitudes held as two parallel
// arrays of `Qreal`. Circuits are never compared symbolically; they are run
// on random states and the resulting states are compared, hashed and
// ordered on the 2^-24 grid of `Qreal`.
//
// Bit q of an amplitude index is the value of qubit q (qubit 0 is the least
// significant bit). All arithmetic is plain binary64 in a fixed order, so
// equal inputs give bit-identical states and keys.
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <span>
#include <string>

#include <fmt/format.h>

#include "circ/gate.h"
#include "circ/instr.h"
#include "groups/permutation.h"
#include "state/order_info.h"
#include "utils/qreal.h"
#include "utils/rng.h"

namespace morvane {

class StateVec {
 public:
  // Both arrays as given, unnormalised. The lengths must be equal and a
  // power of two (fatal otherwise).
  static StateVec new_state(std::span<const double> re, std::span<const double> im);
  // 2^n amplitudes, all 0.0 + 0.0i. n of 32 or more is fatal.
  static StateVec zeros(std::uint32_t n);
  // A random unit state with canonical phase: 2^n uniform draws for the real
  // parts, then 2^n for the imaginary parts, divided by the norm.
  static StateVec from_random(ChaCha12Rng& rng, std::uint32_t n);
  // A random unit state with canonical phase whose amplitude i depends only
  // on the number of set bits of i, so that no relabelling of the qubits
  // changes it. Draws 2(n+1) values whatever n is.
  static StateVec from_random_symmetric(ChaCha12Rng& rng, std::uint32_t n);

  // A state is copied only on purpose, by `clone`; moving hands the arrays
  // over. A moved-from state has length 0 and may only be assigned or
  // destroyed.
  StateVec(StateVec&& other) noexcept;
  StateVec& operator=(StateVec&& other) noexcept;
  StateVec(const StateVec&) = delete;
  StateVec& operator=(const StateVec&) = delete;
  ~StateVec() = default;

  StateVec clone() const;

  std::size_t nqubits() const { return static_cast<std::size_t>(std::countr_zero(len_)); }
  std::size_t len() const { return len_; }

  std::span<Qreal> re() { return {re_.get(), len_}; }
  std::span<Qreal> im() { return {im_.get(), len_}; }
  std::span<const Qreal> re() const { return {re_.get(), len_}; }
  std::span<const Qreal> im() const { return {im_.get(), len_}; }

  // Amplitude i; an index at or beyond the length is fatal.
  Complex at(std::size_t i) const;
  // Writes the real part, then the imaginary part; an index at or beyond the
  // length is fatal.
  void set(std::size_t i, Complex value);

  // The amplitudes at `indices` (each below the length: the caller has
  // validated the qubits that produced them).
  template <std::size_t N>
  std::array<Complex, N> access(const std::array<std::size_t, N>& indices) const {
    std::array<Complex, N> out;
    for (std::size_t m = 0; m < N; ++m) out[m] = Complex{re_[indices[m]], im_[indices[m]]};
    return out;
  }
  template <std::size_t N>
  void update(const std::array<std::size_t, N>& indices, const std::array<Complex, N>& values) {
    for (std::size_t m = 0; m < N; ++m) {
      re_[indices[m]] = values[m].re;
      im_[indices[m]] = values[m].im;
    }
  }

  // Divides by the norm, then canonicalises the phase. A state whose norm
  // vanishes (all amplitudes zero, or so small that their squares underflow)
  // has no direction to keep and becomes |0...0>.
  void normalize();
  // Canonical global phase: the reference amplitude (amplitude 0; the last
  // one when amplitude 0 is near zero; the normalised sum of all amplitudes
  // when that is near zero too) is turned real and non-negative, and the
  // imaginary part of amplitude 0 is set to +0.0. States that differ by a
  // global phase become equal up to rounding.
  void normalize_arg();

  // The state key: SipHash-1-3 over the length and the grid values of the
  // real parts, then the same for the imaginary parts. Equal states have
  // equal keys.
  std::uint64_t hash_value() const;
  // Whether the squared magnitudes sum to 1 within 2^-24.
  bool check() const;

  // Grid equality, real parts first.
  friend bool operator==(const StateVec& a, const StateVec& b);
  // Real parts lexicographically in the unsigned grid order of `Qreal`, then
  // the imaginary parts; a shorter prefix sorts first. Negative values sort
  // after non-negative ones. The evaluator takes its minimum in this order.
  friend std::strong_ordering operator<=>(const StateVec& a, const StateVec& b);
  // Loose equality of the identity check: every pair of parts agrees after
  // scaling by 256 and truncating, over the shorter length.
  bool loose_eq(const StateVec& other) const;

  // "[0.6000, 0.8000j]": four decimals per part; the real part alone when
  // the imaginary part is near zero, the imaginary part alone (with j) when
  // the real part is, else both with the imaginary sign always written.
  std::string to_string() const;
  friend std::ostream& operator<<(std::ostream& os, const StateVec& s) {
    return os << s.to_string();
  }

  // Gate application (state/gates.cc). `apply` runs the gate's kernel when
  // it has one, else multiplies by its matrix under the gate table's read
  // lock. The qubit indices must be distinct, below `nqubits()` and as many
  // as the gate acts on; anything else is fatal before any amplitude moves.
  void apply(std::span<const std::uint8_t> qubits, Gate16 gate);
  void apply(const Instr32& instr) { apply(instr.qargs.as_slice(), instr.gate); }
  // The 2^k x 2^k matrix on k = 1, 2 or 3 qubits; the first qubit index is
  // the most significant bit of the matrix index.
  void multiply(std::span<const std::uint8_t> qubits, const GateMatrix& matrix);

  // Qubit orders and relabelling (state/order_info.cc).
  // The canonical order of the qubits, with the qubits that the state cannot
  // tell apart in one class.
  OrderInfo get_orderinfo() const;
  // The canonical order alone; ties are dropped.
  Permut32 get_permutation() const;
  // Qubit k takes the label perm[k]: the amplitude of the basis state in
  // which qubit k has value v moves to the one in which qubit perm[k] has
  // value v. `perm` must be a permutation of all the state's qubits (fatal
  // otherwise). Goes through the calling thread's scratch states, so no
  // allocation happens once they exist.
  void apply_permutation(Permut32 perm);

 private:
  struct FreeAmplitudes {
    void operator()(Qreal* p) const noexcept;
  };
  using Amplitudes = std::unique_ptr<Qreal[], FreeAmplitudes>;

  // Uninitialised storage for `len` amplitudes, 64-byte aligned. Running
  // out of memory throws std::bad_alloc, as every other allocation of the
  // core does, so that Python sees MemoryError rather than a fatal
  // assertion.
  static Amplitudes allocate(std::size_t len);
  StateVec(Amplitudes re, Amplitudes im, std::size_t len);

  // Divides every part by the norm; a vanishing norm gives |0...0>.
  void divide_by_norm();
  double squared_norm() const;

  Amplitudes re_;
  Amplitudes im_;
  std::size_t len_ = 0;
};

}  // namespace morvane

template <>
struct fmt::formatter<morvane::StateVec> : fmt::formatter<std::string_view> {
  auto format(const morvane::StateVec& s, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};
