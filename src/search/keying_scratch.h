#pragma once
// Each thread's working states for keying circuits with prepared gates,
// made on the thread's first use per qubit count and kept with the thread,
// so that keying allocates nothing. Keying on one thread never nests, so
// its users share them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "circ/instr.h"
#include "search/evaluator.h"
#include "state/state_vec.h"
#include "utils/pool_thread_local.h"

namespace morvane {

struct KeyingScratch {
  explicit KeyingScratch(std::uint32_t n)
      : parent(StateVec::zeros(n)), forward(StateVec::zeros(n)), back(StateVec::zeros(n)), best(StateVec::zeros(n)) {}

  static KeyingScratch& local(std::size_t n) {
    std::unique_ptr<KeyingScratch>& s = by_size().at(n);
    if (!s) s = std::make_unique<KeyingScratch>(static_cast<std::uint32_t>(n));
    return *s;
  }
  // This thread's states, by qubit count.
  static std::array<std::unique_ptr<KeyingScratch>, Evaluator::kMaxQubits + 1>& by_size() {
    thread_local std::array<std::unique_ptr<KeyingScratch>, Evaluator::kMaxQubits + 1> states;
    return states;
  }

  // The circuit being extended, in program order.
  std::vector<Instr32> circuit;
  // A circuit applied to the start state, before its phase is fixed, from
  // which every one-instruction extension starts.
  StateVec parent;
  StateVec forward;
  StateVec back;
  StateVec best;
};

inline const PoolThreadLocal kKeyingScratchMade([]() -> const void* { return &KeyingScratch::by_size(); });

}  // namespace morvane
