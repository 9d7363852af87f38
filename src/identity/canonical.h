#pragma once
// Counters of the canonical-form searches (the forms themselves are members
// of `Circ`), for benchmarks that compare the pruned search with the plain
// enumeration of every relabelling.
#include <cstdint>

namespace morvane {

struct CanonicalStats {
  // Partial relabellings extended by one instruction.
  std::uint64_t nodes = 0;
  // Complete candidates compared with the best one.
  std::uint64_t candidates = 0;
};

// The calling thread's counters; they only grow.
CanonicalStats& canonical_stats();

}  // namespace morvane
