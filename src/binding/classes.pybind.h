#pragma once
// The Python classes of the module, in registration order. Each class's
// binding file defines `py::object register_<Name>(py::module_&)`, which
// creates the class and returns it; the module entry does the rest.
#include <pybind11/pybind11.h>

namespace morvane::binding {

#define MORVANE_CLASSES                                                                       \
  MORVANE_CLASS(Argument) MORVANE_CLASS(Instruction) MORVANE_CLASS(Gate) MORVANE_CLASS(Instr) \
  MORVANE_CLASS(StateVec) MORVANE_CLASS(ECC) MORVANE_CLASS(ECCs) MORVANE_CLASS(RawECCs)         \
  MORVANE_CLASS(Evaluator) MORVANE_CLASS(Circ) MORVANE_CLASS(IdentityCirc) MORVANE_CLASS(IdentityProver) \
  MORVANE_CLASS(Proof)

#define MORVANE_CLASS(name) pybind11::object register_##name(pybind11::module_& m);
MORVANE_CLASSES
#undef MORVANE_CLASS

}  // namespace morvane::binding
