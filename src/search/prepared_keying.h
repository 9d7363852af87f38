#pragma once
// Keying many circuits of known gates, as the cross-checks do.
//
// `Evaluator::evaluate_multiple` looks up each instruction's adjoint in the
// shared gate table, taking its lock every time, and allocates its states.
// The identity-subset check keys circuits on every worker at once, where
// that lock becomes the bottleneck. This keying prepares the gates once and
// keeps each thread's working states, and gives the same key and pairs, to
// the bit, as the evaluator.
#include <cstdint>
#include <initializer_list>
#include <span>

#include "circ/instr.h"
#include "search/evaluator.h"
#include "search/prepared_gates.h"

namespace morvane {

class RawECCs;

// A circuit's key and its tied (front, back) pairs, in candidate order.
struct Keyed {
  std::uint64_t key = 0;
  PermPairs perms;
};

class PreparedKeying {
 public:
  // Prepares the gates of `samples` and their adjoints; asking for the
  // adjoints registers the new ones, on the calling thread.
  PreparedKeying(const Evaluator& evaluator, std::span<const Instr32> samples)
      : evaluator_(evaluator), gates_(samples, true) {}

  // Prepared for every gate that heads a member of one of `maps`: all the
  // gates of a map made by a search, which holds each of its nodes as some
  // member's head.
  static PreparedKeying for_maps(const Evaluator& evaluator, std::initializer_list<const RawECCs*> maps);

  // The key and the pairs of `evaluator.evaluate_multiple(circuit)`. A
  // circuit with a gate that was not prepared is keyed by the evaluator
  // itself. Calls may run on several threads at once.
  Keyed key(std::span<const Instr32> circuit) const;

 private:
  const Evaluator& evaluator_;
  PreparedGates gates_;
};

}  // namespace morvane
