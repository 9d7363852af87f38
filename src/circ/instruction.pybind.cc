// Python class Instruction: a gate applied to named register arguments.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "binding/field.pybind.h"
#include "circ/gate.pybind.h"
#include "circ/instruction.h"

namespace morvane::binding {

namespace {

// Either an `Argument` (copied) or a tuple (str, int) with the int a
// machine word; anything else fails the whole conversion.
Argument argument_or_pair(py::handle item, const char* arg) {
  if (py::isinstance<Argument>(item)) return item.cast<Argument>();
  if (PyTuple_Check(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2) {
    py::handle regid = PyTuple_GET_ITEM(item.ptr(), 0);
    py::handle index = PyTuple_GET_ITEM(item.ptr(), 1);
    if (PyUnicode_Check(regid.ptr())) {
      try {
        std::string r = to_str(regid, arg);
        return Argument{std::move(r), to_u32(index, arg)};
      } catch (py::error_already_set&) {
        // Reported below as a failure of both forms.
      }
    }
  }
  raise_arg_type_error(arg, "failed to convert the value to 'Union[Argument, (str, int)]'");
}

std::vector<Argument> arguments_or_pairs(py::handle seq, const char* arg) {
  return to_vec<Argument>(seq, arg, argument_or_pair);
}

// Setters take `Argument` objects only.
std::vector<Argument> arguments(py::handle seq, const char* arg) {
  return to_vec<Argument>(seq, arg, [](py::handle item, const char* a) {
    return to_ref<Argument>(item, a, "Argument");
  });
}

py::list arguments_to_py(const std::vector<Argument>& args) {
  py::list out;
  for (const Argument& a : args) out.append(py::cast(a));
  return out;
}

}  // namespace

py::object register_Instruction(py::module_& m) {
  ClassOptions options;
  py::class_<Instruction> cls(
      m, "Instruction",
      doc("Instruction(gate, qargs, cargs=...)",
          "A high-level instruction with gate + explicit quantum/classical register arguments.")
          .c_str(),
      py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameters.
  cls.def(py::init([](py::handle gate, py::handle qargs, py::handle cargs) {
            Instruction out{gate_from_py(gate, "gate"), arguments_or_pairs(qargs, "qargs"), {}};
            out.cargs = arguments_or_pairs(cargs, "cargs");
            return out;
          }),
          py::arg("gate"), py::arg("qargs"), py::arg("cargs") = py::list(),
          doc("__init__(self, gate, qargs, cargs=...)", "").c_str());
  def_field(
      cls, "gate", [](const Instruction& i) { return py::cast(i.gate); },
      [](Instruction& i, py::handle v) { i.gate = gate_from_py(v, "gate"); });
  def_field(
      cls, "qargs", [](const Instruction& i) -> py::object { return arguments_to_py(i.qargs); },
      [](Instruction& i, py::handle v) { i.qargs = arguments(v, "qargs"); });
  def_field(
      cls, "cargs", [](const Instruction& i) -> py::object { return arguments_to_py(i.cargs); },
      [](Instruction& i, py::handle v) { i.cargs = arguments(v, "cargs"); });
  cls.def("__str__", &Instruction::to_string);
  cls.def("__repr__", &Instruction::debug);
  def_equality<Instruction>(cls);
  cls.def("__hash__", [](const Instruction& i) { return python_hash(value_hash(i)); });
  return cls;
}

}  // namespace morvane::binding
