// Python class Proof: an exported proof DAG, or one built from raw entries,
// read back, printed and compared. Instances never change.
#include "identity/proof.h"

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"

namespace morvane::binding {

namespace {

// The items of a tuple that must have exactly n of them.
py::handle tuple_item(py::handle obj, Py_ssize_t n, Py_ssize_t i, const char* arg) {
  if (!PyTuple_Check(obj.ptr())) raise_cannot_convert(obj, arg, "PyTuple");
  const Py_ssize_t len = PyTuple_GET_SIZE(obj.ptr());
  if (len != n) {
    raise_arg_type_error(
        arg, "expected tuple of length " + std::to_string(n) + ", but got tuple of length " + std::to_string(len));
  }
  return PyTuple_GET_ITEM(obj.ptr(), i);
}

// (identity, None or (lhs, rhs)): the identity is copied; the tuple's shape
// is checked before its items are converted, the identity first.
ProofEntry entry_from_py(py::handle item, const char* arg) {
  tuple_item(item, 2, 0, arg);
  ProofEntry e{to_ref<IdentityCirc>(PyTuple_GET_ITEM(item.ptr(), 0), arg, "IdentityCirc"), std::nullopt};
  const py::handle from = PyTuple_GET_ITEM(item.ptr(), 1);
  if (!from.is_none()) {
    const std::size_t lhs = to_usize(tuple_item(from, 2, 0, arg), arg);
    const std::size_t rhs = to_usize(tuple_item(from, 2, 1, arg), arg);
    e.from = std::pair{lhs, rhs};
  }
  return e;
}

py::list raw_entries(const Proof& p) {
  py::list out;
  for (const ProofEntry& e : p.entries) {
    py::object from = py::none();
    if (e.from) from = py::make_tuple(e.from->first, e.from->second);
    out.append(py::make_tuple(py::cast(e.identity), std::move(from)));
  }
  return out;
}

}  // namespace

py::object register_Proof(py::module_& m) {
  ClassOptions options;
  py::class_<Proof> cls(m, "Proof",
                        doc("Proof(data)",
                            "Exported proof DAG.\n\n"
                            "Each entry stores:\n"
                            "- an identity circuit,\n"
                            "- either `None` (assumption) or `(lhs_idx, rhs_idx)` showing how it is derived.")
                            .c_str(),
                        py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameter.
  cls.def(py::init([](py::handle data) { return Proof{to_vec<ProofEntry>(data, "data", entry_from_py)}; }),
          py::arg("data"), doc("__init__(self, data)", "").c_str());
  cls.def_property_readonly("raw", &raw_entries, "Returns raw proof entries.");
  cls.def("__str__", &Proof::to_string);
  cls.def("__repr__", [](const Proof& self) { return std::to_string(self.entries.size()); });
  // Rich comparison without __hash__: instances are unhashable.
  def_equality<Proof>(cls);
  def_ordering<Proof>(cls);
  return cls;
}

}  // namespace morvane::binding
