// Canonical forms of circuits: the smallest circuit, in circuit order, over
// every relabelling of the qubits (and, for identities, every rotation that
// starts at a gate on qubit 0). A candidate is the relabelled circuit after
// one insertion pass over its instructions and with its idle trailing qubits
// dropped.
//
// The forms run for every rewritten identity of every prover search, so the
// n! relabellings are not enumerated one by one. Labels are given to the
// qubits in the order the instructions first use them, and the insertion
// pass runs along as each instruction gets its labels. A prefix of the pass
// can no longer change once no later instruction could move in front of it;
// a partial relabelling whose settled prefix already compares greater than
// the best candidate found is dropped with everything that extends it. Only
// the minimum matters, so the result is exactly that of the plain
// enumeration.
#include "identity/canonical.h"

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <optional>
#include <utility>
#include <vector>

#include "identity/circuit.h"
#include "identity/idcircuit.h"
#include "utils/panic.h"

namespace morvane {

CanonicalStats& canonical_stats() {
  thread_local CanonicalStats stats;
  return stats;
}

namespace {

constexpr std::uint8_t kNoLabel = 0xFF;

// Folds swaps away after dropping idle trailing qubits: what every form
// minimises over. Afterwards at most eight qubits are tracked and every used
// qubit is below their count (both checked on the way), so qubits and labels
// can index arrays of eight.
Circ prepare(Circ c) { return std::move(c).compact_qubits().remove_swaps(); }

std::uint8_t qubit_mask(Instr32 i) {
  std::uint8_t m = 0;
  for (std::uint8_t q : i.qargs) m |= static_cast<std::uint8_t>(1u << q);
  return m;
}

// The branch and bound over the relabellings of one circuit (for the rotated
// form, of each of its rotations in turn), keeping the best candidate seen.
class LabelSearch {
 public:
  // `tie_by_relabelling`: among equal candidates keep the relabelling with
  // the smallest packed word (otherwise the first one found).
  LabelSearch(Permut32 perm, std::size_t ninstrs, bool tie_by_relabelling)
      : n_(perm.len()), perm_(perm), tie_by_relabelling_(tie_by_relabelling) {
    masks_.resize(ninstrs);
    out_.resize(ninstrs);
    out_masks_.resize(ninstrs);
    inserted_at_.resize(ninstrs);
    best_.resize(ninstrs);
  }

  // Every relabelling of `base`; with `first_on_zero` only those that put
  // qubit 0 on the first instruction.
  void run(std::span<const Instr32> base, bool first_on_zero) {
    base_ = base;
    first_on_zero_ = first_on_zero;
    for (std::size_t i = 0; i < base.size(); ++i) masks_[i] = qubit_mask(base[i]);
    label_.fill(kNoLabel);
    used_ = 0;
    label_slots(0, 0);
  }

  bool found() const { return have_best_; }
  Circ best_circ() const { return Circ{InstrList(std::span<const Instr32>(best_)), best_perm_}; }
  Permut32 best_relabelling() const { return best_relabelling_; }

 private:
  std::size_t size() const { return out_.size(); }

  // Gives labels to the unlabelled qubits of instruction t from slot s on,
  // smallest label first, then runs the pass over it.
  void label_slots(std::size_t t, std::size_t s) {
    if (t == size()) {
      finish();
      return;
    }
    const Instr32 x = base_[t];
    if (s == x.qargs.len()) {
      ++canonical_stats().nodes;
      const Instr32 y = labelled(x);
      if (t == 0 && first_on_zero_ && !y.qargs.contains(0)) return;
      insert(t, y);
      if (worth_extending(t)) label_slots(t + 1, 0);
      remove(t);
      return;
    }
    const std::uint8_t q = x.qargs.slots[s];
    if (label_[q] != kNoLabel) {
      label_slots(t, s + 1);
      return;
    }
    for (std::uint8_t l = 0; l < n_; ++l) {
      if (used_ & (1u << l)) continue;
      label_[q] = l;
      used_ |= static_cast<std::uint8_t>(1u << l);
      label_slots(t, s + 1);
      used_ &= static_cast<std::uint8_t>(~(1u << l));
      label_[q] = kNoLabel;
    }
  }

  Instr32 labelled(Instr32 x) const {
    for (std::size_t s = 0; s < x.qargs.len(); ++s) x.qargs.slots[s] = label_[x.qargs.slots[s]];
    return x;
  }

  // One step of the insertion pass: y enters at the end and moves to the
  // front past neighbours that share no qubit with it and are larger.
  void insert(std::size_t t, Instr32 y) {
    const std::uint8_t mask = masks_[t];
    std::size_t j = t;
    while (j > 0 && (out_masks_[j - 1] & mask) == 0 && y < out_[j - 1]) {
      out_[j] = out_[j - 1];
      out_masks_[j] = out_masks_[j - 1];
      --j;
    }
    out_[j] = y;
    out_masks_[j] = mask;
    inserted_at_[t] = j;
  }

  void remove(std::size_t t) {
    for (std::size_t j = inserted_at_[t]; j < t; ++j) {
      out_[j] = out_[j + 1];
      out_masks_[j] = out_masks_[j + 1];
    }
  }

  // The smallest instruction that a later instruction can become under any
  // labelling of its unlabelled qubits: each of them takes the smallest
  // free label (two of them both take it: a bound need not be reachable).
  Instr32 lower_bound(Instr32 x, std::uint8_t smallest_free) const {
    for (std::size_t s = 0; s < x.qargs.len(); ++s) {
      const std::uint8_t l = label_[x.qargs.slots[s]];
      x.qargs.slots[s] = l == kNoLabel ? smallest_free : l;
    }
    return x;
  }

  // Whether the candidates that extend the pass over instructions 0..t can
  // still beat the best one. Let d be the first position where the pass
  // differs from the best candidate; when it is smaller there, they can.
  // When it is greater, only a later instruction landing at d or before can
  // save the branch: landing before d (at j, where the pass still equals the
  // best candidate) it makes the prefix smaller; landing at d it must be no
  // greater than the best candidate's instruction there. To land at j an
  // instruction passes every instruction now at j or after: it shares no
  // qubit with them and is smaller than each. Positions past t play no part.
  bool worth_extending(std::size_t t) const {
    if (!have_best_) return true;
    std::size_t d = 0;
    while (d <= t && out_[d] == best_[d]) ++d;
    if (d > t || out_[d] < best_[d]) return true;
    std::uint8_t from_d = 0;
    Instr32 min_from_d = out_[d];
    for (std::size_t j = d; j <= t; ++j) {
      from_d |= out_masks_[j];
      min_from_d = std::min(min_from_d, out_[j]);
    }
    // Landing before d means passing the instruction at d - 1 as well.
    const std::uint8_t before_d = d > 0 ? from_d | out_masks_[d - 1] : from_d;
    const Instr32 min_before_d = d > 0 ? std::min(min_from_d, out_[d - 1]) : min_from_d;
    const auto smallest_free = static_cast<std::uint8_t>(std::countr_one(used_));
    for (std::size_t u = t + 1; u < size(); ++u) {
      if ((masks_[u] & from_d) != 0) continue;
      const Instr32 bound = lower_bound(base_[u], smallest_free);
      if (!(bound < min_from_d)) continue;
      if (bound <= best_[d]) return true;
      if (d > 0 && (masks_[u] & before_d) == 0 && bound < min_before_d) return true;
    }
    return false;
  }

  // Every instruction has its labels: the qubits that no instruction uses
  // take the labels left. Those the permutation leaves in place stay fixed
  // points whatever labels they get, so only the others are tried in every
  // way; the fixed ones take the free labels in the order that makes the
  // relabelling's word smallest (the highest qubit the smallest label).
  void finish() {
    std::uint8_t idle_moved = 0;
    for (std::size_t q = 0; q < n_; ++q) {
      if (label_[q] == kNoLabel && perm_.at(q) != q) idle_moved |= static_cast<std::uint8_t>(1u << q);
    }
    label_idle(idle_moved);
  }

  void label_idle(std::uint8_t moved) {
    if (moved != 0) {
      const auto q = static_cast<std::size_t>(std::countr_zero(moved));
      const auto rest = static_cast<std::uint8_t>(moved & (moved - 1));
      for (std::uint8_t l = 0; l < n_; ++l) {
        if (used_ & (1u << l)) continue;
        label_[q] = l;
        used_ |= static_cast<std::uint8_t>(1u << l);
        label_idle(rest);
        used_ &= static_cast<std::uint8_t>(~(1u << l));
      }
      label_[q] = kNoLabel;
      return;
    }
    Permut32 p;
    p.set_len(n_);
    std::uint8_t free = static_cast<std::uint8_t>(~used_);
    for (std::size_t q = n_; q-- > 0;) {
      std::uint8_t l = label_[q];
      if (l == kNoLabel) {
        l = static_cast<std::uint8_t>(std::countr_zero(free));
        free &= static_cast<std::uint8_t>(free - 1);
      }
      p.set(q, l);
    }
    consider(p);
  }

  // A complete candidate: the pass result and the relabelled permutation,
  // cut like `Circ::compact_qubits` cuts it.
  void consider(Permut32 p) {
    ++canonical_stats().candidates;
    std::optional<std::size_t> largest;
    for (const Instr32& i : out_) {
      for (std::uint8_t q : i.qargs) largest = std::max<std::size_t>(largest.value_or(0), q);
    }
    const Permut32 perm = drop_idle_tail(p * perm_ * p.inv(), largest);
    if (have_best_) {
      const auto c = std::lexicographical_compare_three_way(out_.begin(), out_.end(), best_.begin(), best_.end());
      if (c > 0) return;
      if (c == 0) {
        if (perm > best_perm_) return;
        if (perm == best_perm_ && (!tie_by_relabelling_ || p >= best_relabelling_)) return;
      }
    }
    have_best_ = true;
    best_ = out_;
    best_perm_ = perm;
    best_relabelling_ = p;
  }

  const std::size_t n_;
  const Permut32 perm_;
  const bool tie_by_relabelling_;

  std::span<const Instr32> base_;
  bool first_on_zero_ = false;
  std::vector<std::uint8_t> masks_;   // qubits of each base instruction
  std::array<std::uint8_t, 8> label_{};  // qubit -> label, or kNoLabel
  std::uint8_t used_ = 0;             // labels given
  std::vector<Instr32> out_;          // the pass over the labelled prefix
  std::vector<std::uint8_t> out_masks_;
  std::vector<std::size_t> inserted_at_;

  bool have_best_ = false;
  std::vector<Instr32> best_;
  Permut32 best_perm_;
  Permut32 best_relabelling_;
};

}  // namespace

namespace {

std::pair<Circ, Permut32> smallest_relabelling(Circ c, bool tie_by_relabelling) {
  c = prepare(std::move(c));
  if (c.is_empty()) return {std::move(c), Permut32::identity(0)};
  LabelSearch search(c.perm, c.len(), tie_by_relabelling);
  search.run(c.instrs.span(), false);
  return {search.best_circ(), search.best_relabelling()};
}

}  // namespace

Circ Circ::representative() && { return smallest_relabelling(std::move(*this), false).first; }

std::pair<Circ, Permut32> Circ::representative_with_perm() && {
  return smallest_relabelling(std::move(*this), true);
}

IdentityCirc Circ::rotate_representative() && {
  Circ c = prepare(std::move(*this));
  if (c.is_empty()) return IdentityCirc::unchecked(std::move(c));
  LabelSearch search(c.perm, c.len(), false);
  for (std::size_t i = 0; i < c.len(); ++i) {
    const Circ rotated = c.rotate(static_cast<std::ptrdiff_t>(i));
    search.run(rotated.instrs.span(), true);
  }
  // Only gates without qubits: no rotation qualifies.
  if (!search.found()) panic("rotate_representative: no gate of the circuit acts on a qubit");
  return IdentityCirc::unchecked(search.best_circ());
}

}  // namespace morvane
