#pragma once
// Circuit builders shared by the C++ tests of the identity prover; included
// by *.test.cc files only.
#include <cstdint>
#include <initializer_list>

#include "circ/testing.h"
#include "identity/circuit.h"

namespace morvane::testing {

inline InstrList instrs(std::initializer_list<Instr32> v) { return InstrList(v); }

// A circuit as given, without the construction check, so that tests can
// also build what `Circ::make` refuses.
inline Circ circ(std::initializer_list<Instr32> v, std::initializer_list<std::uint8_t> p) {
  return Circ{InstrList(v), Permut32::from_iter(p)};
}

}  // namespace morvane::testing
