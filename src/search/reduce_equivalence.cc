/*
 * Removes the instructions shared by the first and last layers of two circuits, tracking positions
 * as bits of 64-bit masks. Each pass starts from a full mask and repeatedly clears the bits of
 * surface gates found in both circuits. A front pass runs in program order and a back pass runs on
 * reversed, output-relabelled copies; the two masks are then combined to keep only what both
 * passes left.
 */
#include "search/reduce_equivalence.h"

#include <algorithm>
#include <bitset>

#include <fmt/format.h>

#include "utils/panic.h"

namespace morvane {

std::uint64_t full_mask(std::size_t len) {
  if (len > kMaxMaskedInstrs) {
    panic(fmt::format("Equivalences of circuits longer than {} instructions cannot be reduced: {} given",
                      kMaxMaskedInstrs, len));
  }
  // Because len is at most 63, the shift never reaches 64 bits; for example, len 3 gives 0b111.
  return (std::uint64_t{1} << len) - 1;
}

SurfaceGatePositions circuit_get_surface_gates_hashmap(std::span<const Instr32> circuit, std::uint64_t mask) {
  SurfaceGatePositions out;
  std::bitset<256> touched;
  const std::size_t n = std::min<std::size_t>(circuit.size(), 64);
  for (std::size_t k = 0; k < n; ++k) {
    // Unmasked positions are skipped before they mark their qubits, so an instruction stripped in
    // an earlier round uncovers the ones behind it.
    if (((mask >> k) & 1) == 0) continue;
    const Instr32 instr = circuit[k];
    bool surface = true;
    for (std::uint8_t q : instr.qargs) surface = surface && !touched[q];
    if (surface) {
      const auto pos = static_cast<std::uint32_t>(k);
      // The search is linear; an equal gate seen again keeps its slot but takes the later
      // position.
      auto it = std::find_if(out.begin(), out.end(), [&](const SurfaceGateAt& e) { return e.gate == instr; });
      if (it != out.end()) {
        it->position = pos;
      } else {
        out.push_back({instr, pos});
      }
    }
    for (std::uint8_t q : instr.qargs) touched.set(q);
  }
  return out;
}

std::pair<std::uint64_t, std::uint64_t> reduce_equivalence_front(std::span<const Instr32> a,
                                                                  std::span<const Instr32> b) {
  std::uint64_t mask_a = full_mask(a.size());
  std::uint64_t mask_b = full_mask(b.size());
  // Every round that matches clears bits, so the rounds end.
  for (;;) {
    const SurfaceGatePositions sa = circuit_get_surface_gates_hashmap(a, mask_a);
    const SurfaceGatePositions sb = circuit_get_surface_gates_hashmap(b, mask_b);
    bool matched = false;
    // Each surface gate of a is paired with the first equal gate of b, and both bits are cleared
    // in the same round.
    for (const auto& [gate, i] : sa) {
      auto it = std::find_if(sb.begin(), sb.end(), [&](const SurfaceGateAt& e) { return e.gate == gate; });
      if (it == sb.end()) continue;
      mask_a &= ~(std::uint64_t{1} << i);
      mask_b &= ~(std::uint64_t{1} << it->position);
      matched = true;
    }
    if (!matched) break;
  }
  return {mask_a, mask_b};
}

std::size_t retain_by_masks(std::vector<Instr32>& circuit, std::uint64_t front_mask, std::uint64_t back_mask) {
  const std::size_t len = circuit.size();
  // This call only checks the length; its mask is discarded.
  full_mask(len);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < len; ++k) {
    // The back mask indexes from the end, since the back pass scanned the reversed circuit; with
    // len 4, position 0 reads back bit 3.
    if (((front_mask >> k) & 1) != 0 && ((back_mask >> (len - 1 - k)) & 1) != 0) circuit[kept++] = circuit[k];
  }
  circuit.resize(kept);
  return len - kept;
}

namespace {

// The circuit from its last instruction to its first, each relabelled
// through the circuit's output permutation.
std::vector<Instr32> reversed_in_output_frame(const ECCMember& m) {
  std::vector<Instr32> out;
  out.reserve(m.first.size());
  for (auto it = m.first.rbegin(); it != m.first.rend(); ++it) out.push_back(it->apply_permutation(m.second));
  return out;
}

}  // namespace

bool reduce_equivalence(ECCMember& m1, ECCMember& m2) {
  const auto [mask1f, mask2f] = reduce_equivalence_front(m1.first, m2.first);
  const auto [mask1b, mask2b] = reduce_equivalence_front(reversed_in_output_frame(m1), reversed_in_output_frame(m2));
  const std::size_t removed1 = retain_by_masks(m1.first, mask1f, mask1b);
  const std::size_t removed2 = retain_by_masks(m2.first, mask2f, mask2b);
  // Both members must lose the same number of instructions, or the stripped equivalence no longer
  // lines up.
  if (removed1 != removed2) {
    panic(fmt::format("mask1f: {:b}, mask1b: {:b}, mask2f: {:b}, mask2b: {:b}", mask1f, mask1b, mask2f, mask2b));
  }
  return removed1 > 0;
}

}  // namespace morvane
