/*
 * Implements the circuit operations on an instruction list followed by a final qubit permutation.
 * Operations that produce new instructions end in make, which panics when an instruction uses a
 * qubit at or beyond the permutation's length. Rotation, inversion and composition carry
 * instructions across the final permutation by relabelling them, and remove_swaps folds SWAP gates
 * into it. Ordering, hashing and postcard encoding walk length, instructions, then permutation.
 */
#include "identity/circuit.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "circ/gates.h"
#include "circ/instr_postcard.h"
#include "utils/postcard.h"

namespace morvane {

namespace {

// One more than the largest qubit that an instruction uses, 0 when none uses
// any. Every operation that builds a circuit checks it, so no branch per
// slot: a used slot counts as its qubit plus one, and slot 1 is used only
// when slot 0 is.
std::size_t qubit_span(const InstrList& instrs) {
  unsigned top = 0;
  for (const Instr32& i : instrs) {
    const unsigned a = i.qargs.slots[0];
    const unsigned b = i.qargs.slots[1];
    const unsigned first = a == QArgs16::kEmpty ? 0 : a + 1;
    const unsigned second = a == QArgs16::kEmpty || b == QArgs16::kEmpty ? 0 : b + 1;
    // For cx(1,3) and h(0) this is max(2, 4, 1, 0) = 4.
    top = std::max(top, std::max(first, second));
  }
  return top;
}

std::optional<std::size_t> largest_used_qubit(const InstrList& instrs) {
  const std::size_t span = qubit_span(instrs);
  if (span == 0) return std::nullopt;
  return span - 1;
}

// Keeps the first n entries; the result is a permutation only when those entries stay below n,
// which drop_idle_tail ensures by cutting just past every moved position.
Permut32 first_entries(Permut32 p, std::size_t n) {
  Permut32 out = Permut32::identity(0);
  out.set_len(n);
  for (std::size_t i = 0; i < n; ++i) out.set(i, p.at(i));
  return out;
}

}  // namespace

Circ Circ::make(InstrList instrs, Permut32 perm) {
  if (qubit_span(instrs) > perm.len()) panic("Permutation length must be greater than the max qubit index.");
  return Circ{std::move(instrs), perm};
}

Circ Circ::new_no_perm(InstrList instrs) {
  // The identity is exactly as wide as the qubits used, and has length zero when no instruction
  // uses a qubit.
  const Permut32 perm = Permut32::identity(qubit_span(instrs));
  return Circ{std::move(instrs), perm};
}

Instr32 Circ::operator[](std::size_t i) const {
  if (i >= len()) panic(fmt::format("index out of bounds: the len is {} but the index is {}", len(), i));
  return instrs[i];
}

// Cuts just past the larger of the last used qubit and the last moved position. For {1,0,2,3} with
// qubit 0 the last used, {1,0} remains; with no used qubit and nothing moved it stays whole.
Permut32 drop_idle_tail(Permut32 perm, std::optional<std::size_t> largest_used) {
  std::optional<std::size_t> largest = largest_used;
  for (std::size_t i = 0; i < perm.len(); ++i) {
    if (perm.at(i) != i) largest = std::max(largest.value_or(0), i);
  }
  if (largest && *largest + 1 < perm.len()) return first_entries(perm, *largest + 1);
  return perm;
}

Circ Circ::compact_qubits() && {
  // A circuit without instructions keeps its whole permutation, trailing fixed points included.
  if (is_empty()) return std::move(*this);
  perm = drop_idle_tail(perm, largest_used_qubit(instrs));
  return std::move(*this);
}

// Each instruction moves to the front past neighbours that share no qubit with it and are larger,
// stopping at the first that does not qualify, so instructions sharing a qubit keep their order:
// the pass LabelSearch::insert runs.
Circ Circ::reorder_instrs() && {
  Instr32* v = instrs.data();
  for (std::size_t i = 1; i < len(); ++i) {
    for (std::size_t j = i; j > 0; --j) {
      if (!v[j].disjoint(v[j - 1]) || !(v[j] < v[j - 1])) break;
      std::swap(v[j], v[j - 1]);
    }
  }
  return std::move(*this);
}

Circ Circ::permut(Permut32 p) const {
  const auto [own, by] = perm.coordinate_permute(p);
  InstrList out;
  out.reserve(len());
  for (const Instr32& i : instrs) out.push_back(i.permut(by));
  return make(std::move(out), by * own * by.inv());
}

Circ Circ::permut_checked(Permut32 p) const {
  for (const std::uint8_t v : p.iter()) {
    if (v >= p.len()) panic("Permutation length must be greater than the max qubit index.");
  }
  return permut(p);
}

// Moves the first n instructions to the end relabelled by the inverse permutation, or for negative
// n the last -n to the front relabelled by it. Rotating a, b, c by 1 gives b, c, then a relabelled
// by the inverse.
Circ Circ::rotate(std::ptrdiff_t n) const {
  const auto count = static_cast<std::ptrdiff_t>(len());
  if (n > count || n < -count) {
    panic(fmt::format("rotation by {} exceeds the circuit's {} instructions", n, count));
  }
  if (n == 0) return *this;
  InstrList out;
  out.reserve(len());
  if (n > 0) {
    const Permut32 back = perm.inv();
    for (std::ptrdiff_t i = n; i < count; ++i) out.push_back(instrs[static_cast<std::size_t>(i)]);
    for (std::ptrdiff_t i = 0; i < n; ++i) out.push_back(instrs[static_cast<std::size_t>(i)].permut(back));
  } else {
    const std::ptrdiff_t k = count + n;
    for (std::ptrdiff_t i = k; i < count; ++i) out.push_back(instrs[static_cast<std::size_t>(i)].permut(perm));
    for (std::ptrdiff_t i = 0; i < k; ++i) out.push_back(instrs[static_cast<std::size_t>(i)]);
  }
  return make(std::move(out), perm);
}

// map holds where each qubit now sits; a SWAP exchanges two entries instead of being emitted. For
// swap(0,1), h(0) over {0,1}: map becomes [1,0], h(0) becomes h(1), the permutation {1,0}.
Circ Circ::remove_swaps() const {
  const std::size_t n = perm.len();
  // The qubit map is an array of eight, hence the limit.
  check(n <= 8, "Permutation length must be less than or equal to 8");
  // The qubit map is indexed by qubit: every used qubit must have an entry.
  if (qubit_span(instrs) > n) panic("Permutation length must be greater than the max qubit index.");
  std::array<std::uint8_t, 8> map{};
  for (std::size_t i = 0; i < n; ++i) map[i] = static_cast<std::uint8_t>(i);
  const Gate16 swap = gates::SWAP();
  InstrList out;
  out.reserve(len());
  for (Instr32 i : instrs) {
    if (i.gate == swap && i.qargs.len() == 2) {
      std::swap(map[i.qargs.slots[0]], map[i.qargs.slots[1]]);
      continue;
    }
    for (std::size_t s = 0; s < i.qargs.len(); ++s) i.qargs.slots[s] = map[i.qargs.slots[s]];
    out.push_back(i);
  }
  const Permut32 moved = Permut32::from_iter_unchecked(std::span<const std::uint8_t>(map.data(), n));
  return make(std::move(out), perm * moved.inv());
}

Circ Circ::inverse() const {
  InstrList out;
  out.reserve(len());
  // Walks backwards, taking each adjoint relabelled by the permutation.
  for (std::size_t i = len(); i-- > 0;) out.push_back(instrs[i].adjoint().permut(perm));
  return make(std::move(out), perm.inv());
}

Circ operator+(const Circ& a, const Circ& b) {
  const auto [pa, pb] = a.perm.coordinate_permute(b.perm);
  const Permut32 back = pa.inv();
  InstrList out;
  out.reserve(a.len() + b.len());
  for (const Instr32& i : a.instrs) out.push_back(i);
  // b's instructions are relabelled by the inverse of pa before they follow a's.
  for (const Instr32& i : b.instrs) out.push_back(i.permut(back));
  return Circ::make(std::move(out), pb * pa);
}

std::vector<Instr32> Circ::instrs_with_swaps() const {
  std::vector<Instr32> out(instrs.begin(), instrs.end());
  for (const auto& [i, j] : perm.generate_swaps()) out.push_back(Instr32{gates::SWAP(), QArgs16{{i, j}}});
  return out;
}

std::string Circ::to_string() const {
  std::string out = "Circuit { ";
  for (const Instr32& i : instrs) {
    out += i.to_string();
    out += ' ';
  }
  out += perm.to_string();
  out += " }";
  return out;
}

std::string Circ::debug_string() const {
  return fmt::format("Circ {{ instrs: [{}], perm: {} }}", fmt::join(instrs, ", "), perm);
}

std::strong_ordering operator<=>(const Circ& a, const Circ& b) {
  // Length decides first: any one-instruction circuit is smaller than every two-instruction one.
  if (auto c = a.len() <=> b.len(); c != 0) return c;
  for (std::size_t i = 0; i < a.len(); ++i) {
    if (auto c = a.instrs[i] <=> b.instrs[i]; c != 0) return c;
  }
  return a.perm <=> b.perm;
}

void Circ::hash(ValueHasher& h) const {
  // Writes the fields the ordering compares, in its order, so circuits equal under it hash alike.
  h.write_word(len());
  for (const Instr32& i : instrs) i.hash(h);
  perm.hash(h);
}

void write_postcard(PostcardWriter& w, const Circ& c) {
  // read_postcard_circ reads the fields back in this order.
  w.varint(c.len());
  for (const Instr32& i : c.instrs) write_postcard(w, i);
  write_postcard(w, c.perm);
}

Circ read_postcard_circ(PostcardReader& r) {
  Circ c;
  // The count is not trusted: the list grows as instructions decode.
  const std::uint32_t n = r.varint_u32();
  for (std::uint32_t i = 0; i < n; ++i) c.instrs.push_back(read_postcard_instr32(r));
  c.perm = read_postcard_permut32(r);
  return c;
}

}  // namespace morvane
