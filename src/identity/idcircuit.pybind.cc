// Python class IdentityCirc: identity circuits, made from a `Circ` with the
// randomized check or read from the mapping form without one, navigated
// along their wires, hashed and compared. Instances never change.
#include "identity/idcircuit.h"

#include <pybind11/pybind11.h>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "identity/circuit.pybind.h"
#include "identity/ecc_identities.pybind.h"

namespace morvane::binding {

namespace {

// qargs_forward and qargs_backward: the positions as a list of ints. A
// position at or past the count is refused by the core's fatal assertion.
auto navigation(WirePositions (IdentityCirc::*walk)(std::size_t) const) {
  return [walk](const IdentityCirc& self, py::handle gate_id) {
    py::list out;
    for (std::size_t p : (self.*walk)(to_usize(gate_id, "gate_id"))) out.append(py::int_(p));
    return out;
  };
}

}  // namespace

py::object register_IdentityCirc(py::module_& m) {
  ClassOptions options;
  py::class_<IdentityCirc> cls(
      m, "IdentityCirc",
      doc("IdentityCirc(circuit)", "Canonical identity circuit (a circuit proven equivalent to identity).").c_str(),
      py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameters.
  cls.def(
      py::init([](py::handle circuit) { return IdentityCirc::unchecked(to_ref<Circ>(circuit, "circuit", "Circ")); }),
      py::arg("circuit"), doc("__init__(self, circuit)", "").c_str());

  cls.def_property_readonly(
      "inner", [](const IdentityCirc& self) { return self.inner(); }, "Underlying circuit representation.");
  cls.def_static(
      "from_python", [](py::handle obj) { return IdentityCirc::from_stored(circ_from_mapping(obj)); }, py::arg("obj"),
      doc("from_python(obj)", "Parses a Python-serialized identity object.").c_str());
  cls.def(
      "pythonize", [](const IdentityCirc& self) { return circ_to_mapping(self.inner()); },
      doc("pythonize($self)", "Converts this identity to a Python-serializable form.").c_str());
  cls.def("nqubits", &IdentityCirc::nqubits, doc("nqubits($self)", "Returns number of qubits.").c_str());
  cls.def("qargs_forward", navigation(&IdentityCirc::qargs_forward), py::arg("gate_id"),
          doc("qargs_forward($self, gate_id)",
              "For each argument of gate `gate_id`, returns next gate index using that qubit.")
              .c_str());
  cls.def("qargs_backward", navigation(&IdentityCirc::qargs_backward), py::arg("gate_id"),
          doc("qargs_backward($self, gate_id)",
              "For each argument of gate `gate_id`, returns previous gate index using that qubit.")
              .c_str());
  cls.def("check", &IdentityCirc::check,
          doc("check($self)", "Randomized semantic check that this circuit is identity.").c_str());
  cls.def("hash_value", &IdentityCirc::hash_value,
          doc("hash_value($self)", "Stable hash of the canonical identity representation.").c_str());

  cls.def("__str__", &IdentityCirc::to_string);
  cls.def("__repr__", &IdentityCirc::debug_string);
  cls.def("__len__", &IdentityCirc::len);
  cls.def("__getitem__",
          [](const IdentityCirc& self, py::handle idx) { return circ_item(self.inner(), idx, "IdentityCirc"); });
  def_equality<IdentityCirc>(cls);
  def_ordering<IdentityCirc>(cls);
  cls.def("__hash__", [](const IdentityCirc& self) { return python_hash(self.hash_value()); });
  not_iterable(cls);

  // The search's classes know nothing of identities; they learn to give
  // theirs once identities exist.
  def_to_identity_circuits();
  return cls;
}

}  // namespace morvane::binding
