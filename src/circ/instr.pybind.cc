// Python class Instr: the face of a compact instruction (a gate handle and
// at most two qubits), the element of every circuit that Python hands to the
// state vectors, the evaluator, the searches and the prover.
#include "circ/instr.pybind.h"

#include <cstdint>
#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "binding/mapping.pybind.h"
#include "circ/gate.pybind.h"
#include "groups/permutation.pybind.h"

namespace morvane::binding {

// The name "Instr" only fills the conversion error; the instruction is returned by value.
Instr32 instr_from_py(py::handle obj, const char* arg) { return to_ref<Instr32>(obj, arg, "Instr"); }

std::vector<Instr32> instrs_from_py(py::handle seq, const char* arg) {
  // Each item goes through instr_from_py with the same argument name, so a bad item is reported
  // under the sequence's name.
  return to_vec<Instr32>(seq, arg, instr_from_py);
}

py::list instrs_to_py(std::span<const Instr32> instrs) {
  // The list is created at its final length, and each slot is then assigned in order with one new
  // Instr object per instruction.
  py::list out(instrs.size());
  for (std::size_t i = 0; i < instrs.size(); ++i) out[i] = py::cast(instrs[i]);
  return out;
}

py::tuple instr_to_mapping(Instr32 i) {
  // Both slots are written raw, so a one-qubit instruction carries 255 in slot 1.
  return py::make_tuple(i.gate.display(), py::make_tuple(i.qargs.slots[0], i.qargs.slots[1]));
}

Instr32 instr_from_mapping(py::handle obj) {
  const std::vector<py::object> items = fixed_items(obj, 2);
  // The fields are assigned directly instead of through Instr32::make, so none of make's checks
  // run.
  Instr32 i;
  i.gate = Gate16::from_serial_name(text_value(items[0]));
  const std::vector<py::object> slots = fixed_items(items[1], 2);
  i.qargs.slots = {u8_value(slots[0]), u8_value(slots[1])};
  return i;
}

namespace {

template <class T>
py::object optional_to_py(const std::optional<T>& v) {
  // An empty optional becomes None and a value becomes a Python int, so callers can test the
  // result with is None.
  if (!v) return py::none();
  return py::int_(*v);
}

}  // namespace

py::object register_Instr(py::module_& m) {
  ClassOptions options;
  py::class_<Instr32> cls(
      m, "Instr",
      doc("Instr(gate, qargs)",
          "A compact, index-only quantum instruction used internally by the search/prover.")
          .c_str(),
      py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameters.
  cls.def(py::init([](py::handle gate, py::handle qargs) {
            // The gate is converted before the qubits, so when both are bad the error names gate;
            // make's checks run only after both have converted.
            const Gate16 g = gate_from_py(gate, "gate");
            const std::vector<std::uint8_t> qubits = to_vec<std::uint8_t>(qargs, "qargs", to_u8);
            return Instr32::make(g, qubits);
          }),
          py::arg("gate"), py::arg("qargs"),
          doc("__init__(self, gate, qargs)", "").c_str());
  cls.def_property_readonly(
      "gate", [](Instr32 i) { return i.gate; }, "Underlying gate.");
  cls.def_property_readonly(
      "qargs",
      [](Instr32 i) {
        // Only the used slots are returned, as bytes: h(3) gives b'\x03' and a zero-qubit
        // instruction gives b''.
        const auto used = i.qargs.as_slice();
        return py::bytes(reinterpret_cast<const char*>(used.data()), used.size());
      },
      "Qubit arguments as dense integer indices.");
  // One lambda serves both names, so permut and apply_permutation cannot drift apart; the
  // permutation is converted under the name perm.
  const auto permut = [](Instr32 i, py::handle perm) {
    return i.permut(perm_from_py(perm, "perm"));
  };
  cls.def("apply_permutation", permut, py::arg("perm"),
          doc("apply_permutation($self, perm)", "Applies a qubit permutation.").c_str());
  cls.def("permut", permut, py::arg("perm"),
          doc("permut($self, perm)", "Alias of `apply_permutation`.").c_str());
  cls.def(
      "arg_mask", [](Instr32 i) { return i.arg_mask(); },
      doc("arg_mask($self)", "Bitmask of qubits touched by this instruction.").c_str());
  cls.def(
      "pass_mask",
      [](Instr32 i, py::handle mask) { return optional_to_py(i.pass_mask(to_u8(mask, "mask"))); },
      py::arg("mask"),
      doc("pass_mask($self, mask)", "Updates a frontier mask for left-to-right scheduling checks.")
          .c_str());
  cls.def(
      "largest_qubit", [](Instr32 i) { return i.largest_qubit(); },
      doc("largest_qubit($self)", "Largest qubit index touched by this instruction.").c_str());
  cls.def(
      "disjoint", [](Instr32 i, py::handle other) { return i.disjoint(instr_from_py(other, "other")); },
      py::arg("other"),
      doc("disjoint($self, other)", "Returns `true` when this and `other` touch disjoint qubits.")
          .c_str());
  cls.def(
      "adjoint", [](Instr32 i) { return i.adjoint(); },
      doc("adjoint($self)", "Returns the adjoint instruction.").c_str());
  cls.def(
      "position_of_qubit",
      [](Instr32 i, py::handle qubit) {
        // Qubit 255 passes to_u8 but is never found, even where slot 1 holds 255, so it yields
        // None.
        return optional_to_py(i.position_of_qubit(to_u8(qubit, "qubit")));
      },
      py::arg("qubit"),
      doc("position_of_qubit($self, qubit)", "Returns position of `qubit` in argument list, if present.")
          .c_str());
  // Both __str__ and __repr__ give the compact text, such as cx(0, 1).
  cls.def("__str__", &Instr32::to_string);
  cls.def("__repr__", &Instr32::to_string);
  // No rich comparison: == is identity, while the hash follows the value.
  cls.def("__hash__", [](Instr32 i) { return python_hash(value_hash(i)); });
  return cls;
}

}  // namespace morvane::binding
