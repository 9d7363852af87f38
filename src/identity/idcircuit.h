#pragma once
// Identity circuits: circuits whose gates followed by their permutation give
// the identity up to a global phase. They are what the prover works on: its
// rules come from identities, its tables hold identities, and rewriting an
// identity gives another one.
//
// Read as a loop, the last gate is followed by the first, a wire passing
// through the permutation on its way round.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "identity/circuit.h"
#include "utils/hash.h"
#include "utils/small_vec.h"

namespace morvane {

// Gate positions reached along the wires of one gate, one per qubit
// argument.
using WirePositions = SmallVec<std::size_t, 2>;

class IdentityCirc {
 public:
  // Marks a wire not yet matched while navigating; the largest
  // pointer-sized value of the 32-bit target, as failure messages show it.
  static constexpr std::size_t kUnset = 0xFFFFFFFF;

  // Runs the randomized identity check: fatal "IdentityCirc: circuit is not
  // identity {}" (the identity's text) when it fails.
  static IdentityCirc unchecked(Circ c);
  // Takes a circuit read from a file or a Python mapping exactly as it is,
  // without any check.
  static IdentityCirc from_stored(Circ c) { return IdentityCirc(std::move(c)); }

  const Circ& inner() const { return circ_; }
  std::size_t len() const { return circ_.len(); }
  bool is_empty() const { return circ_.is_empty(); }
  std::uint8_t nqubits() const { return circ_.nqubits(); }
  Instr32 operator[](std::size_t i) const { return circ_[i]; }

  // The first half of the gates runs forward on a random state, the second
  // half backwards (adjoints, after the inverse permutation) on a copy; the
  // two must agree up to global phase, loosely. A fresh generator seeded
  // from the operating system each time.
  bool check() const;

  // SipHash-1-3 of the circuit: stable across runs, but it depends on the
  // gate handles, so on the order in which gates were registered.
  std::uint64_t hash_value() const { return value_hash(circ_); }
  void hash(ValueHasher& h) const { circ_.hash(h); }

  // For each qubit argument of gate `pos`, the position of the next gate
  // (forward) or the previous one (backward) on that wire, going round the
  // loop; the gate itself when no other gate uses the wire. A wire that
  // meets no gate within one turn (only possible for a circuit that breaks
  // the invariants) is fatal, and so is a position past the last gate.
  WirePositions qargs_forward(std::size_t pos) const;
  WirePositions qargs_backward(std::size_t pos) const;

  // "Identity { h(0) h(0) (0) }".
  std::string to_string() const;
  // "IdentityCirc(Circ { instrs: [...], perm: (...) })".
  std::string debug_string() const;

  friend bool operator==(const IdentityCirc& a, const IdentityCirc& b) { return a.circ_ == b.circ_; }
  friend std::strong_ordering operator<=>(const IdentityCirc& a, const IdentityCirc& b) {
    return a.circ_ <=> b.circ_;
  }
  friend std::ostream& operator<<(std::ostream& os, const IdentityCirc& c) { return os << c.to_string(); }

 private:
  explicit IdentityCirc(Circ c) : circ_(std::move(c)) {}

  Circ circ_;
};

// The identity exactly as its circuit.
void write_postcard(PostcardWriter& w, const IdentityCirc& c);
IdentityCirc read_postcard_identity(PostcardReader& r);

}  // namespace morvane

template <>
struct fmt::formatter<morvane::IdentityCirc> : fmt::formatter<std::string_view> {
  auto format(const morvane::IdentityCirc& c, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(c.to_string(), ctx);
  }
};
