#pragma once
// Instruction and permutation builders shared by the C++ tests; included by
// *.test.cc files only.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "circ/gates.h"
#include "circ/instr.h"
#include "groups/permutation.h"

namespace morvane::testing {

using Circuit = std::vector<Instr32>;

// Unchecked, so that tests can also build what the checked constructor refuses.
inline Instr32 one(Gate16 g, std::uint8_t q) { return Instr32{g, QArgs16{{q, QArgs16::kEmpty}}}; }
inline Instr32 two(Gate16 g, std::uint8_t a, std::uint8_t b) { return Instr32{g, QArgs16{{a, b}}}; }

inline Instr32 h(std::uint8_t q) { return one(gates::H(), q); }
inline Instr32 x(std::uint8_t q) { return one(gates::X(), q); }
inline Instr32 z(std::uint8_t q) { return one(gates::Z(), q); }
inline Instr32 t(std::uint8_t q) { return one(gates::T(), q); }
inline Instr32 tdg(std::uint8_t q) { return one(gates::TDG(), q); }
inline Instr32 cx(std::uint8_t a, std::uint8_t b) { return two(gates::CX(), a, b); }
inline Instr32 swap(std::uint8_t a, std::uint8_t b) { return two(gates::SWAP(), a, b); }

inline Permut32 perm(std::initializer_list<std::uint8_t> v) { return Permut32::from_iter(v); }
inline Permut32 id(std::size_t n) { return Permut32::identity(n); }

}  // namespace morvane::testing
