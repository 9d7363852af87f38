// Python class Circ: circuits with a trailing qubit permutation, built from
// `Instr` objects, relabelled, rotated, inverted, joined and brought into
// their canonical forms. No method changes a circuit: each one that gives a
// circuit gives a new object.
#include "identity/circuit.pybind.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "binding/mapping.pybind.h"
#include "circ/instr.pybind.h"
#include "groups/permutation.pybind.h"
#include "identity/idcircuit.h"

namespace morvane::binding {

py::object circ_item(const Circ& c, py::handle idx, const char* cls) {
  const std::int64_t i = to_isize(idx, "idx");
  // Tested before the modulo, since with n = 0 it would divide by zero.
  if (c.is_empty()) {
    PyErr_SetString(PyExc_IndexError, (std::string(cls) + " index out of range: no instructions").c_str());
    throw py::error_already_set();
  }
  const auto n = static_cast<std::int64_t>(c.len());
  // C++ `%` keeps the sign of `i`, so `i % n` can be negative. Adding `n` and reducing again maps
  // any `i` into 0..n-1. With n = 3: i = -1 gives 2, i = 3 gives 0, i = -7 gives -1 + 3 = 2.
  return py::cast(c[static_cast<std::size_t>((i % n + n) % n)]);
}

// Setting `__iter__` to None is how Python marks a class as not iterable, even though
// `__getitem__` is defined.
void not_iterable(py::handle cls) { py::setattr(cls, "__iter__", py::none()); }

py::dict circ_to_mapping(const Circ& c) {
  py::list instrs;
  for (Instr32 i : c.instrs) instrs.append(instr_to_mapping(i));
  py::dict out;
  out["instrs"] = std::move(instrs);
  out["perm"] = perm_to_mapping(c.perm);
  return out;
}

Circ circ_from_mapping(py::handle obj) {
  const MappingFields fields(obj);
  Circ c;
  bool have_instrs = false;
  bool have_perm = false;
  // Fields are taken in the mapping's order, so a duplicate is reported where its second copy
  // appears.
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::string_view key = fields.key(k);
    if (key == "instrs") {
      if (have_instrs) raise_duplicate_field("instrs");
      // Each item is converted and appended in sequence order. A failing item stops the read with
      // the error of `instr_from_mapping`.
      for (const py::object& item : list_items(fields.value(k))) c.instrs.push_back(instr_from_mapping(item));
      have_instrs = true;
    } else if (key == "perm") {
      if (have_perm) raise_duplicate_field("perm");
      c.perm = perm_from_mapping(fields.value(k));
      have_perm = true;
    }
  }
  if (!have_instrs) raise_missing_field("instrs");
  if (!have_perm) raise_missing_field("perm");
  return c;
}

py::object register_Circ(py::module_& m) {
  ClassOptions options;
  py::class_<Circ> cls(m, "Circ",
                       doc("Circ(instrs, perm=None)", "Circuit with an explicit trailing qubit permutation.").c_str(),
                       py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameters.
  cls.def(py::init([](py::handle instrs, py::handle perm) {
            const std::vector<Instr32> is = instrs_from_py(instrs, "instrs");
            // The converted list is copied into the inline-capable `InstrList`.
            InstrList list{std::span<const Instr32>(is)};
            // Without a permutation, the circuit gets the identity over its used qubits. Otherwise
            // `make` checks the given permutation against them.
            if (perm.is_none()) return Circ::new_no_perm(std::move(list));
            return Circ::make(std::move(list), perm_from_py(perm, "perm"));
          }),
          py::arg("instrs"), py::arg("perm") = py::none(), doc("__init__(self, instrs, perm=None)", "").c_str());

  cls.def_property_readonly("instrs", [](const Circ& self) { return instrs_to_py(self.instrs); });
  cls.def_property_readonly("perm", [](const Circ& self) { return perm_to_py(self.perm); });
  // Properties without a docstring report None, not "".
  py::setattr(cls.attr("instrs"), "__doc__", py::none());
  py::setattr(cls.attr("perm"), "__doc__", py::none());

  // The permutation's length, which can exceed the number of qubits the gates use.
  cls.def("nqubits", &Circ::nqubits, doc("nqubits($self)", "Number of qubits tracked by the permutation.").c_str());
  // The canonical forms consume their circuit: each works on a copy.
  cls.def(
      "rotate_representative", [](const Circ& self) { return Circ(self).rotate_representative(); },
      doc("rotate_representative($self)", "Returns canonical identity representative across rotations/permutations.")
          .c_str());
  cls.def(
      "representative", [](const Circ& self) { return Circ(self).representative(); },
      doc("representative($self)", "Returns canonical circuit representative.").c_str());
  cls.def(
      "representative_with_perm",
      [](const Circ& self) {
        // The pair is split so that the circuit becomes a bound object and the permutation its
        // Python form.
        auto [c, p] = Circ(self).representative_with_perm();
        return py::make_tuple(py::cast(std::move(c)), perm_to_py(p));
      },
      doc("representative_with_perm($self)", "Returns `(representative, applied_perm)` used in canonicalization.")
          .c_str());
  // The checked form is used because a permutation from Python may hold values at or past its
  // length.
  cls.def(
      "permut", [](const Circ& self, py::handle perm) { return self.permut_checked(perm_from_py(perm, "perm")); },
      py::arg("perm"), doc("permut($self, perm)", "Applies a qubit permutation to this circuit.").c_str());
  cls.def("remove_swaps", &Circ::remove_swaps,
          doc("remove_swaps($self)", "Removes explicit swap gates into the stored trailing permutation.").c_str());
  cls.def("inverse", &Circ::inverse, doc("inverse($self)", "Returns inverse circuit.").c_str());
  // A rotation by more than the count is refused by the core's fatal
  // assertion.
  cls.def(
      "rotate", [](const Circ& self, py::handle n) { return self.rotate(to_isize(n, "n")); }, py::arg("n"),
      doc("rotate($self, n)", "Circularly rotates instruction order by `n`.").c_str());
  // The same count as `__len__`.
  cls.def("len", &Circ::len, doc("len($self)", "Number of instructions.").c_str());
  cls.def("is_empty", &Circ::is_empty, doc("is_empty($self)", "Returns whether the circuit is empty.").c_str());
  cls.def(
      "instrs_with_swaps", [](const Circ& self) { return instrs_to_py(self.instrs_with_swaps()); },
      doc("instrs_with_swaps($self)", "Returns instructions plus swaps needed for stored permutation.").c_str());

  cls.def("__len__", &Circ::len);
  cls.def("__getitem__", [](const Circ& self, py::handle idx) { return circ_item(self, idx, "Circ"); });
  // The operands come in as handles, so a non-`Circ` operand returns NotImplemented and Python can
  // try the other operand's method.
  cls.def("__add__", [](py::handle self, py::handle other) -> py::object {
    if (!py::isinstance<Circ>(self) || !py::isinstance<Circ>(other)) return not_implemented();
    return py::cast(self.cast<const Circ&>() + other.cast<const Circ&>());
  });
  def_equality<Circ>(cls);
  // Follows `operator<=>`: length, then instructions, then the permutation word.
  def_ordering<Circ>(cls);
  // Built from `value_hash`, so circuits that compare equal also hash equal.
  cls.def("__hash__", [](const Circ& self) { return python_hash(value_hash(self)); });
  cls.def("__str__", &Circ::to_string);
  cls.def("__repr__", &Circ::debug_string);
  // Has to run after `__getitem__` is defined, which would otherwise make the class iterable as a
  // sequence.
  not_iterable(cls);
  return cls;
}

}  // namespace morvane::binding
