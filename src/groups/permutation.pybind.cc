#include "groups/permutation.pybind.h"

#include <string_view>

#include "binding/binding.pybind.h"

namespace morvane::binding {

py::tuple perm_to_py(Permut32 p) {
  py::tuple out(p.len());
  std::size_t i = 0;
  for (std::uint8_t v : p.iter()) out[i++] = py::int_(v);
  return out;
}

Permut32 perm_from_py(py::handle obj, const char* arg) {
  return Permut32::from_iter(to_vec<std::uint8_t>(obj, arg, to_u8));
}

py::dict perm_to_mapping(Permut32 p) {
  py::dict out;
  out["raw"] = py::int_(p.raw);
  return out;
}

namespace {

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

py::object checked(PyObject* result) {
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

bool is_mapping(py::handle obj) {
  if (PyDict_Check(obj.ptr())) return true;
  // Kept for the life of the process: a static py::object would be released
  // after the interpreter is gone.
  static PyObject* mapping_abc =
      py::object(py::module_::import("collections.abc").attr("Mapping")).release().ptr();
  const int r = PyObject_IsInstance(obj.ptr(), mapping_abc);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

}  // namespace

Permut32 perm_from_mapping(py::handle obj) {
  if (!is_mapping(obj)) {
    const std::string type = py::str(py::type::handle_of(obj).attr("__qualname__"));
    raise(PyExc_TypeError, "unexpected type: '" + type + "' object cannot be converted to 'Mapping'");
  }
  const Py_ssize_t n = PyMapping_Size(obj.ptr());
  if (n < 0) throw py::error_already_set();
  const py::object keys = checked(PyMapping_Keys(obj.ptr()));
  const py::object values = checked(PyMapping_Values(obj.ptr()));
  bool seen = false;
  Permut32 p;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const py::object key = checked(PySequence_GetItem(keys.ptr(), i));
    if (!PyUnicode_Check(key.ptr())) raise(PyExc_TypeError, "dict key is not a string");
    Py_ssize_t len = 0;
    const char* name = PyUnicode_AsUTF8AndSize(key.ptr(), &len);
    if (name == nullptr) throw py::error_already_set();
    if (std::string_view(name, static_cast<std::size_t>(len)) != "raw") continue;
    if (seen) raise(PyExc_Exception, "duplicate field `raw`");
    const py::object value = checked(PySequence_GetItem(values.ptr(), i));
    // The interpreter's own TypeError for a non-integer, without an
    // argument name: "raw" is a field here, not an argument.
    const py::object index = checked(PyNumber_Index(value.ptr()));
    p.raw = to_u32(index, "raw");
    seen = true;
  }
  if (!seen) raise(PyExc_Exception, "missing field `raw`");
  return p;
}

}  // namespace morvane::binding
