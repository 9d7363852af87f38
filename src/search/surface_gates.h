#pragma once
// Surface gates: the instructions of a circuit that come first (or last) on
// every qubit they use. Two members of one class that share a relabelled
// first-layer or last-layer gate differ only behind it, so the search keeps
// at most one of them.
#include <bitset>
#include <cstdint>
#include <ranges>

#include "circ/instr.h"
#include "utils/small_vec.h"

namespace morvane {

// At most one surface gate per qubit (bar instructions without qubits), so
// the search's circuits of at most five qubits stay inline.
using SurfaceGates = SmallVec<Instr32, 8>;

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

}  // namespace morvane
