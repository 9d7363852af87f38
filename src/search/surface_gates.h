#pragma once
// Surface gates: the instructions of a circuit that come first (or last) on
// every qubit they use. Two members of one class that share a relabelled
// first-layer or last-layer gate differ only behind it, so the search keeps
// at most one of them.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <ranges>
#include <span>
#include <utility>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "utils/small_vec.h"

namespace morvane {

// At most one surface gate per qubit (bar instructions without qubits), so
// the search's circuits of at most five qubits stay inline.
using SurfaceGates = SmallVec<Instr32, 8>;

// Appends to `set` the gates of `gates` that it does not hold yet, in
// order: the union kept for a class of the surface gates of its members.
template <class Set>
void insert_new_gates(Set& set, const SurfaceGates& gates) {
  for (Instr32 g : gates) {
    if (std::ranges::find(set, g) == std::ranges::end(set)) set.push_back(g);
  }
}

// Scans `instrs` in the given order with a set of touched qubits: an
// instruction none of whose qubits is touched yet is a surface gate; every
// scanned instruction then touches all its qubits. The front surface gates
// of a circuit scan it in program order, the back ones from its last
// instruction to its first. An instruction without qubits is always one.
template <std::ranges::input_range R>
SurfaceGates circuit_get_surface_gates(R&& instrs) {
  SurfaceGates out;
  std::bitset<256> touched;
  for (const Instr32& instr : instrs) {
    bool surface = true;
    for (std::uint8_t q : instr.qargs) surface = surface && !touched[q];
    if (surface) out.push_back(instr);
    for (std::uint8_t q : instr.qargs) touched.set(q);
  }
  return out;
}

// Surface gates as a class files them: the front gates read in the
// canonical input frame (through front_perm^-1), the back gates in the
// canonical output frame (through back_perm).
inline std::pair<SurfaceGates, SurfaceGates> into_class_frames(const SurfaceGates& front, const SurfaceGates& back,
                                                               Permut32 front_perm, Permut32 back_perm) {
  const Permut32 front_perm_inv = front_perm.inv();
  std::pair<SurfaceGates, SurfaceGates> out;
  for (Instr32 g : front) out.first.push_back(g.apply_permutation(front_perm_inv));
  for (Instr32 g : back) out.second.push_back(g.apply_permutation(back_perm));
  return out;
}

// The same for the circuit `instrs` (program order), scanned first.
inline std::pair<SurfaceGates, SurfaceGates> filed_surface_gates(std::span<const Instr32> instrs,
                                                                 Permut32 front_perm, Permut32 back_perm) {
  return into_class_frames(circuit_get_surface_gates(instrs), circuit_get_surface_gates(instrs | std::views::reverse),
                           front_perm, back_perm);
}

}  // namespace morvane
