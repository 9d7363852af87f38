#pragma once
// Gates made ready to run on states without the gate table.
//
// The search applies the same few gates hundreds of millions of times from
// every worker. Looking each one up in the shared gate table would make all
// workers take its lock (and, for gates without a kernel, copy nothing but
// still hold the lock through the product). A search therefore looks up its
// gates, and their adjoints, once: a kernel where the gate has one, else a
// private copy of its matrix. Running a prepared gate gives exactly the
// bits that `StateVec::apply` gives.
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "circ/gate.h"
#include "circ/instr.h"
#include "state/gates.h"
#include "state/state_vec.h"

namespace morvane {

class PreparedGates {
 public:
  // The gates of `instrs`, and with `adjoints` their adjoints too. Asking
  // for an adjoint registers it when it is new: callers make sure that
  // every adjoint is registered already, so that the gate table's order
  // does not depend on this call.
  PreparedGates(std::span<const Instr32> instrs, bool adjoints);

  PreparedGates(const PreparedGates&) = delete;
  PreparedGates& operator=(const PreparedGates&) = delete;

  // Whether the gate was prepared (with its adjoint when asked for).
  bool has(Gate16 gate) const {
    if (gate.id >= slots_.size()) return false;
    const Op& op = slots_[gate.id].forward;
    return op.kernel != nullptr || op.matrix != nullptr;
  }

  // The instruction's gate (or its adjoint) on its qubits. Only gates of
  // the instructions given at construction.
  void apply(StateVec& state, Instr32 instr) const { slots_[instr.gate.id].forward.run(state, instr.qargs); }
  void apply_adjoint(StateVec& state, Instr32 instr) const {
    slots_[instr.gate.id].adjoint.run(state, instr.qargs);
  }

 private:
  struct Op {
    GateKernel kernel = nullptr;
    const GateMatrix* matrix = nullptr;

    void run(StateVec& state, QArgs16 qargs) const {
      if (kernel != nullptr) {
        kernel(state, qargs.as_slice());
      } else {
        state.multiply(qargs.as_slice(), *matrix);
      }
    }
  };
  struct Slot {
    Op forward;
    Op adjoint;
  };

  Op prepare(Gate16 gate);

  // Indexed by gate handle; handles are small and dense.
  std::vector<Slot> slots_;
  // Stable addresses for the matrices the ops point to.
  std::deque<GateMatrix> matrices_;
};

}  // namespace morvane
