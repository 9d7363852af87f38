// Python class Argument: a register argument such as q[0].
#include <pybind11/pybind11.h>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "binding/field.pybind.h"
#include "circ/argument.h"

namespace morvane::binding {

py::object register_Argument(py::module_& m) {
  ClassOptions options;
  py::class_<Argument> cls(
      m, "Argument",
      doc("Argument(regid, index)",
          "A named register argument (e.g., `q[0]`, `c[2]`) used by high-level instructions.")
          .c_str(),
      py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameters.
  cls.def(py::init([](py::handle regid, py::handle index) {
            std::string r = to_str(regid, "regid");
            return Argument{std::move(r), to_u32(index, "index")};
          }),
          py::arg("regid"), py::arg("index"),
          doc("__init__(self, regid, index)", "").c_str());
  def_field(
      cls, "regid", [](const Argument& a) -> py::object { return py::str(a.regid); },
      [](Argument& a, py::handle v) { a.regid = to_str(v, "regid"); });
  def_field(
      cls, "index", [](const Argument& a) -> py::object { return py::int_(a.index); },
      [](Argument& a, py::handle v) { a.index = to_u32(v, "index"); });
  cls.def("__str__", &Argument::to_string);
  cls.def("__repr__", &Argument::debug);
  def_equality<Argument>(cls);
  cls.def("__hash__", [](const Argument& a) { return python_hash(value_hash(a)); });
  return cls;
}

}  // namespace morvane::binding
