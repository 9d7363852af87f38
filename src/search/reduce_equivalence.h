#pragma once
// Reducing a claimed equivalence of two circuits: every instruction that
// comes first (or last) on all its qubits in both circuits is stripped from
// both, layer after layer, so that what remains is a smaller equivalence to
// check. Positions in a circuit are bits of a 64-bit mask, so the circuits
// handled here hold at most 63 instructions; longer ones are refused.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "search/ecc.h"
#include "utils/small_vec.h"

namespace morvane {

// The longest circuit whose positions, and one past them, fit a mask.
inline constexpr std::size_t kMaxMaskedInstrs = 63;

// The mask of every position of a circuit of `len` instructions. Fatal for
// more than kMaxMaskedInstrs.
std::uint64_t full_mask(std::size_t len);

// A surface gate and its position in the circuit.
struct SurfaceGateAt {
  Instr32 gate;
  std::uint32_t position;
  friend bool operator==(SurfaceGateAt, SurfaceGateAt) = default;
};

// Surface gates with their positions, in scan order.
using SurfaceGatePositions = SmallVec<SurfaceGateAt, 8>;

// The surface gates of the instructions of `circuit` whose positions are in
// `mask`, scanned in program order, each with its position. An equal
// instruction met again (only one without qubits can be) keeps its place in
// the order and takes the later position.
SurfaceGatePositions circuit_get_surface_gates_hashmap(std::span<const Instr32> circuit, std::uint64_t mask);

// The positions of `a` and of `b` left once every instruction that is a
// surface gate of both, equal gate for equal gate, is taken away, round
// after round until a round takes none.
std::pair<std::uint64_t, std::uint64_t> reduce_equivalence_front(std::span<const Instr32> a,
                                                                  std::span<const Instr32> b);

// Keeps the instruction at position k exactly when bit k of `front_mask`
// and bit len - 1 - k of `back_mask` are set, in order; the number removed.
std::size_t retain_by_masks(std::vector<Instr32>& circuit, std::uint64_t front_mask, std::uint64_t back_mask);

// Strips from both members the instructions common to their first layers
// and, compared after each member's own output relabelling, their last
// layers (the back pass sees the members whole). Whether anything was
// stripped. Fatal "mask1f: {}, mask1b: {}, mask2f: {}, mask2b: {}", masks in
// binary, when the two members lose different numbers of instructions.
bool reduce_equivalence(ECCMember& m1, ECCMember& m2);

}  // namespace morvane
