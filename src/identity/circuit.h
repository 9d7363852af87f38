#pragma once
// Circuits of the identity prover: a list of compact instructions followed by
// a trailing qubit permutation.
//
// Keeping the final relabelling apart from the gates lets swap gates fold
// away and lets circuits be relabelled, rotated, inverted and joined without
// ever adding swap gates; the canonical forms minimise over exactly these
// operations. The prover holds millions of short circuits, so the
// instructions of a circuit of up to `kInlineInstrs` gates live inline.
//
// Circuits built by `make` and `new_no_perm` keep two invariants that every
// operation assumes: each used qubit is below the permutation's length, and
// the permutation is one of 0..n-1. Circuits read from a prover file or a
// Python mapping are taken as stored; operations that index anything by a
// qubit check it first, and end with a fatal assertion instead of an access
// out of bounds.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "utils/hash.h"
#include "utils/small_vec.h"

namespace morvane {

class PostcardWriter;
class PostcardReader;
class IdentityCirc;

inline constexpr std::size_t kInlineInstrs = 20;
using InstrList = SmallVec<Instr32, kInlineInstrs>;

struct Circ {
  InstrList instrs;
  Permut32 perm;

  // Checks that the permutation is longer than every used qubit: fatal
  // "Permutation length must be greater than the max qubit index." otherwise.
  // A list without used qubits accepts any permutation.
  static Circ make(InstrList instrs, Permut32 perm);
  // The identity over the used qubits (qubit 8 or more is fatal).
  static Circ new_no_perm(InstrList instrs);

  std::size_t len() const { return instrs.size(); }
  bool is_empty() const { return instrs.empty(); }
  std::uint8_t nqubits() const { return static_cast<std::uint8_t>(perm.len()); }
  // Position at or past the end: fatal.
  Instr32 operator[](std::size_t i) const;

  // Drops trailing qubits that no instruction uses and that the permutation
  // leaves in place; idle qubits below the last used one stay.
  Circ compact_qubits() &&;
  // One insertion pass: each instruction moves towards the front past
  // neighbours that share no qubit with it and are larger. Instructions
  // that share a qubit keep their order, so the unitary is unchanged. The
  // result depends on the starting order: it normalises the procedure, not
  // the commutation class.
  Circ reorder_instrs() &&;
  // Qubit k becomes p[k] everywhere (p extended by fixed points to the
  // circuit's length, or the circuit's permutation to p's). p must be a
  // permutation of its own positions; the canonical forms relabel millions
  // of times with such ones, so nothing checks it here.
  Circ permut(Permut32 p) const;
  // `permut` for relabellings from outside (Python), which may hold values
  // at or above their length, e.g. (1) or (0 5): those would collide with
  // the fixed points of the extension or leave the permutation of the
  // result repeating a value, so they end in the fatal "Permutation length
  // must be greater than the max qubit index.", as `make` does for a
  // permutation too short for its instructions.
  Circ permut_checked(Permut32 p) const;
  // Cyclic rotation bringing instruction n (n >= 0) or len - |n| (n < 0) to
  // the front; the instructions that cross the end are relabelled so that
  // an identity stays an identity. |n| beyond the length is fatal.
  Circ rotate(std::ptrdiff_t n) const;
  // Built-in swap gates become part of the permutation.
  Circ remove_swaps() const;
  // Adjoints in reverse order, then the inverse permutation.
  Circ inverse() const;
  // a's gates, then b's (relabelled through a's permutation).
  friend Circ operator+(const Circ& a, const Circ& b);
  // The instructions, then swap gates that carry out the permutation.
  std::vector<Instr32> instrs_with_swaps() const;

  // Canonical forms (canonical.cc): the smallest circuit, in circuit order,
  // over every relabelling of the qubits (and, for identities, every
  // rotation that starts at an instruction on qubit 0).
  Circ representative() &&;
  // The form and the relabelling giving it; among equal forms the
  // relabelling with the smallest packed word.
  std::pair<Circ, Permut32> representative_with_perm() &&;
  // Fatal "IdentityCirc: circuit is not identity {}" when the result fails
  // the randomized identity check.
  IdentityCirc rotate_representative() &&;

  // "Circuit { h(0) cx(0, 1) (1 0) }".
  std::string to_string() const;
  // "Circ { instrs: [h(0), cx(0, 1)], perm: (1 0) }".
  std::string debug_string() const;

  friend bool operator==(const Circ& a, const Circ& b) { return a.perm == b.perm && a.instrs == b.instrs; }
  // Fewer instructions first, then the first differing instruction, then
  // the permutation word.
  friend std::strong_ordering operator<=>(const Circ& a, const Circ& b);
  // The count as a machine word, each instruction, the permutation word.
  void hash(ValueHasher& h) const;

  friend std::ostream& operator<<(std::ostream& os, const Circ& c) { return os << c.to_string(); }
};

// The permutation without its trailing positions above `largest_used` (the
// largest qubit that instructions use) that it leaves in place; cut to a
// fresh permutation, so no entry is left above the new length.
Permut32 drop_idle_tail(Permut32 perm, std::optional<std::size_t> largest_used);

// Postcard form: the count, the instructions, the permutation. Read back
// without any check.
void write_postcard(PostcardWriter& w, const Circ& c);
Circ read_postcard_circ(PostcardReader& r);

}  // namespace morvane

template <>
struct fmt::formatter<morvane::Circ> : fmt::formatter<std::string_view> {
  auto format(const morvane::Circ& c, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<std::string_view>::format(c.to_string(), ctx);
  }
};
