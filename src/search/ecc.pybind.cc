// Python classes ECC and ECCs: the finished result of the search. Neither
// has a constructor; Python gets them from the search, from
// `ECCs.from_postcard` and from the methods that hand out classes, each
// object owning a copy of its value.
#include <string>
#include <utility>
#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "search/ecc.h"
#include "utils/interrupt.h"

namespace morvane::binding {

namespace {

py::list to_py_list(std::vector<ECC> eccs) {
  py::list out;
  for (std::size_t i = 0; i < eccs.size(); ++i) {
    // Millions of Python objects take seconds to make.
    if (i % kConversionRound == 0) check_interrupt();
    out.append(py::cast(std::move(eccs[i])));
  }
  return out;
}

}  // namespace

py::object register_ECC(py::module_& m) {
  ClassOptions options;
  py::class_<ECC> cls(m, "ECC", "One equivalence class of circuits.");
  cls.def(
      "circuits",
      [](const ECC& self) {
        py::list out;
        for (const auto& circuit : self.circuits()) {
          py::list instrs;
          for (Instr32 i : circuit) instrs.append(py::cast(i));
          out.append(std::move(instrs));
        }
        return out;
      },
      doc("circuits($self)", "Returns all circuits in this class with swap instructions materialized.").c_str());
  cls.def("__str__", &ECC::to_string);
  def_equality<ECC>(cls);
  without_constructor(cls);
  return cls;
}

py::object register_ECCs(py::module_& m) {
  ClassOptions options;
  py::class_<ECCs> cls(m, "ECCs", "Collection of equivalence classes for a fixed number of qubits.");
  cls.def_property_readonly("nqubits", [](const ECCs& self) { return self.nqubits(); });
  // A property without a docstring reports None, not "".
  py::setattr(cls.attr("nqubits"), "__doc__", py::none());
  cls.def(
      "dump_quartz",
      [](const ECCs& self, py::handle filepath) { self.dump_quartz(to_str(filepath, "filepath")); },
      py::arg("filepath"), doc("dump_quartz($self, filepath)", "Exports ECCs to Quartz JSON format.").c_str());
  cls.def_static(
      "from_postcard", [](py::handle filepath) { return ECCs::from_postcard(to_str(filepath, "filepath")); },
      py::arg("filepath"), doc("from_postcard(filepath)", "Loads ECCs from a postcard file.").c_str());
  cls.def(
      "dump_postcard",
      [](const ECCs& self, py::handle filepath) { self.dump_postcard(to_str(filepath, "filepath")); },
      py::arg("filepath"), doc("dump_postcard($self, filepath)", "Saves ECCs as postcard.").c_str());
  cls.def(
      "check", [](const ECCs& self) { return to_py_list(self.check()); },
      doc("check($self)", "Returns classes that fail randomized equivalence checks.").c_str());
  cls.def(
      "to_list", [](const ECCs& self) { return to_py_list(self.to_list()); },
      doc("to_list($self)", "Returns all classes as a Python list.").c_str());
  cls.def("filter_single", &ECCs::filter_single,
          doc("filter_single($self)", "Removes classes with only one circuit.").c_str());
  cls.def("__len__", &ECCs::size);
  cls.def("__str__", &ECCs::to_string);
  def_equality<ECCs>(cls);
  without_constructor(cls);
  return cls;
}

}  // namespace morvane::binding
