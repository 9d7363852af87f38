// Python class Evaluator: the random states that key circuits, handed to
// every search.
#include <pybind11/pybind11.h>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "circ/instr.pybind.h"
#include "groups/permutation.pybind.h"
#include "search/evaluator.h"

namespace morvane::binding {

py::object register_Evaluator(py::module_& m) {
  ClassOptions options;
  py::class_<Evaluator> cls(
      m, "Evaluator",
      doc("Evaluator(nqubits)", "Randomized evaluator used to hash circuits and recover permutation metadata.")
          .c_str(),
      py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameter.
  cls.def(py::init([](py::handle nqubits) { return Evaluator::random_py(to_usize(nqubits, "nqubits")); }),
          py::arg("nqubits"), doc("__init__(self, nqubits)", "").c_str());
  cls.def("nqubits", &Evaluator::nqubits, doc("nqubits($self)", "Returns evaluator qubit count.").c_str());
  cls.def(
      "evaluate",
      [](const Evaluator& self, py::handle instrs) {
        const std::vector<Instr32> circuit = instrs_from_py(instrs, "instrs");
        FirstEvaluation e = self.evaluate(circuit);
        return py::make_tuple(py::cast(std::move(e.true_back_state)), perm_to_py(e.front), perm_to_py(e.back),
                              py::cast(std::move(e.state)));
      },
      py::arg("instrs"), doc("evaluate($self, instrs)", "Python wrapper for circuit evaluation.").c_str());
  cls.def("initial_key", &Evaluator::initial_key,
          doc("initial_key($self)", "Hash key for the empty circuit under this evaluator.").c_str());
  // == and != only; defining __eq__ also makes instances unhashable.
  def_equality<Evaluator>(cls);
  return cls;
}

}  // namespace morvane::binding
