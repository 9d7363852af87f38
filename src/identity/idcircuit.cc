#include "identity/idcircuit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "state/state_vec.h"
#include "utils/escape_controls.h"
#include "utils/panic.h"
#include "utils/postcard.h"
#include "utils/rng.h"

namespace morvane {

namespace {

// Where a qubit of a scanned gate joins the wires of gate g: its argument
// index in g, or none.
int wire_of(Instr32 g, std::uint8_t x) {
  if (x == g.qargs.slots[0]) return 0;
  if (g.qargs.len() == 2 && x == g.qargs.slots[1]) return 1;
  return -1;
}

// Records the scanned gate at `pos` on every still unmatched wire of g it
// touches; returns whether wires remain unmatched.
bool match(Instr32 g, Instr32 scanned, std::size_t pos, WirePositions& found) {
  for (std::uint8_t x : scanned.qargs) {
    const int k = wire_of(g, x);
    if (k >= 0 && found[static_cast<std::size_t>(k)] == IdentityCirc::kUnset) {
      found[static_cast<std::size_t>(k)] = pos;
    }
  }
  for (std::size_t p : found) {
    if (p == IdentityCirc::kUnset) return true;
  }
  return false;
}

WirePositions unset_wires(Instr32 g) {
  WirePositions found;
  for (std::size_t k = 0; k < g.qargs.len(); ++k) found.push_back(IdentityCirc::kUnset);
  return found;
}

}  // namespace

IdentityCirc IdentityCirc::unchecked(Circ c) {
  IdentityCirc id(std::move(c));
  if (!id.check()) {
    panic(fmt::format("IdentityCirc: circuit is not identity {}", escape_controls(id.to_string())));
  }
  return id;
}

bool IdentityCirc::check() const {
  const std::size_t count = len();
  const std::size_t half = count / 2;
  ChaCha12Rng rng = ChaCha12Rng::from_os_entropy();
  StateVec forward = StateVec::from_random(rng, nqubits());
  StateVec backward = forward.clone();
  for (std::size_t i = 0; i < half; ++i) forward.apply(circ_.instrs[i]);
  forward.normalize_arg();
  backward.apply_permutation(circ_.perm.inv());
  for (std::size_t i = count; i-- > half;) backward.apply(circ_.instrs[i].adjoint());
  backward.normalize_arg();
  return forward.loose_eq(backward);
}

// The gates after `pos` as a rotation by pos + 1 lists them: those that
// cross the end of the list come back relabelled through the inverse
// permutation.
WirePositions IdentityCirc::qargs_forward(std::size_t pos) const {
  const std::size_t count = len();
  const Instr32 g = (*this)[pos];
  WirePositions found = unset_wires(g);
  if (found.empty()) return found;
  const Permut32 back = circ_.perm.inv();
  for (std::size_t m = 0; m < count; ++m) {
    const std::size_t at = pos + 1 + m;
    const Instr32 scanned = at < count ? circ_.instrs[at] : circ_.instrs[at - count].permut(back);
    if (!match(g, scanned, at % count, found)) return found;
  }
  panic(fmt::format("{} [{}]", to_string(), fmt::join(found, ", ")));
}

// The gates before `pos` as a rotation by pos - len lists them, scanned from
// the gate before `pos` backwards: gates at or after `pos` come relabelled
// through the permutation.
WirePositions IdentityCirc::qargs_backward(std::size_t pos) const {
  const std::size_t count = len();
  const Instr32 g = (*this)[pos];
  WirePositions found = unset_wires(g);
  if (found.empty()) return found;
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t at = (pos + count - 1 - c) % count;
    const Instr32 scanned = at >= pos ? circ_.instrs[at].permut(circ_.perm) : circ_.instrs[at];
    if (!match(g, scanned, at, found)) return found;
  }
  const auto shift = static_cast<std::ptrdiff_t>(pos) - static_cast<std::ptrdiff_t>(count);
  panic(fmt::format("a {} {} {}", to_string(), circ_.rotate(shift).debug_string(), pos));
}

std::string IdentityCirc::to_string() const {
  std::string out = "Identity { ";
  for (const Instr32& i : circ_.instrs) {
    out += i.to_string();
    out += ' ';
  }
  out += circ_.perm.to_string();
  out += " }";
  return out;
}

std::string IdentityCirc::debug_string() const { return "IdentityCirc(" + circ_.debug_string() + ")"; }

void write_postcard(PostcardWriter& w, const IdentityCirc& c) { write_postcard(w, c.inner()); }

IdentityCirc read_postcard_identity(PostcardReader& r) { return IdentityCirc::from_stored(read_postcard_circ(r)); }

}  // namespace morvane
