/*
 * Turns plain Python values (mappings, sequences, sets, str and ints) into the pieces that the
 * record readers take apart, and raises Python exceptions by throwing py::error_already_set. The
 * mapping, sequence and text readers check the kind of value before reading it. They then read
 * through the C API and wrap each new reference in `checked`, so a null result carries the
 * interpreter's pending error out unchanged. MappingFields reads keys() and values() once, when it
 * is built, and its later calls index those results rather than the mapping itself.
 */
#include "binding/mapping.pybind.h"

#include <string>

#include "binding/binding.pybind.h"
#include "utils/escape_controls.h"

namespace morvane::binding {

namespace {

// The message is set as the pending Python error before the throw, so pybind11 hands exactly that
// exception type and text back to the caller.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// Takes ownership of a new reference. A null result means the C call has already set an exception,
// and that exception is passed on as it is.
py::object checked(PyObject* result) {
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

// A dict skips the isinstance call. Any other type is tested against collections.abc.Mapping, so
// registered and subclassed mappings are accepted too.
bool is_mapping(py::handle obj) {
  if (PyDict_Check(obj.ptr())) return true;
  // Kept for the life of the process: a static py::object would be released
  // after the interpreter is gone.
  static PyObject* mapping_abc = py::object(py::module_::import("collections.abc").attr("Mapping")).release().ptr();
  const int r = PyObject_IsInstance(obj.ptr(), mapping_abc);
  // A negative result means that isinstance itself raised, for example from a custom
  // __instancecheck__.
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// A str is excluded because, as a sequence of characters, it would otherwise split into
// one-character items.
bool is_sequence(py::handle obj) { return PySequence_Check(obj.ptr()) && !PyUnicode_Check(obj.ptr()); }

std::vector<py::object> sequence_items(py::handle obj, Py_ssize_t n) {
  std::vector<py::object> out;
  out.reserve(room_for_items(n));
  // Items are fetched one by one by index, and the first one that fails to read stops the loop
  // with the interpreter's error.
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(checked(PySequence_GetItem(obj.ptr(), i)));
  return out;
}

// The index protocol's int, with the interpreter's TypeError for anything
// that has none: a field is not an argument, so no name goes in front.
py::object index_value(py::handle obj) { return checked(PyNumber_Index(obj.ptr())); }

}  // namespace

// The text uses the type's __qualname__ with control characters escaped. For example, passing 3
// where a Mapping is expected gives "unexpected type: 'int' object cannot be converted to
// 'Mapping'".
void raise_unexpected_type(py::handle obj, const char* to) {
  const std::string type = py::str(py::type::handle_of(obj).attr("__qualname__"));
  raise(PyExc_TypeError, "unexpected type: '" + escape_controls(type) + "' object cannot be converted to '" + to +
                             "'");
}

void raise_missing_field(const char* name) { raise(PyExc_Exception, std::string("missing field `") + name + "`"); }

void raise_duplicate_field(const char* name) { raise(PyExc_Exception, std::string("duplicate field `") + name + "`"); }

// The key and value lists can differ in length when a mapping is inconsistent. size_ follows the
// keys only, and value() handles the mismatch.
MappingFields::MappingFields(py::handle obj) {
  if (!is_mapping(obj)) raise_unexpected_type(obj, "Mapping");
  keys_ = py::reinterpret_borrow<py::list>(checked(PyMapping_Keys(obj.ptr())));
  values_ = checked(PyMapping_Values(obj.ptr()));
  size_ = keys_.size();
}

std::string_view MappingFields::key(std::size_t i) const {
  // PyList_GET_ITEM does no bounds check, so i must be below size().
  PyObject* k = PyList_GET_ITEM(keys_.ptr(), static_cast<Py_ssize_t>(i));  // borrowed; the list keeps it
  if (!PyUnicode_Check(k)) raise(PyExc_TypeError, "dict keys must have type str");
  Py_ssize_t len = 0;
  // The UTF-8 buffer is cached inside the str object, so the view stays valid while keys_ holds
  // the key. A str that cannot be encoded, such as one with a lone surrogate, raises here.
  const char* text = PyUnicode_AsUTF8AndSize(k, &len);
  if (text == nullptr) throw py::error_already_set();
  return {text, static_cast<std::size_t>(len)};
}

py::object MappingFields::value(std::size_t i) const {
  // A mapping whose values() disagrees with its keys() ends in the
  // interpreter's IndexError, not a read past the list.
  return checked(PySequence_GetItem(values_.ptr(), static_cast<Py_ssize_t>(i)));
}

std::vector<py::object> fixed_items(py::handle obj, std::size_t n) {
  if (!is_sequence(obj)) raise_unexpected_type(obj, "Sequence");
  const Py_ssize_t len = PySequence_Size(obj.ptr());
  if (len < 0) throw py::error_already_set();
  // For example, (1, 2) read with n = 3 gives "expected tuple of length 3, got length 2". A
  // negative len means __len__ raised, and that case is handled above.
  if (static_cast<std::size_t>(len) != n) {
    raise(PyExc_ValueError, "expected tuple of length " + std::to_string(n) + ", got length " + std::to_string(len));
  }
  return sequence_items(obj, len);
}

std::vector<py::object> list_items(py::handle obj) {
  // Sets have no indexing, so they are iterated instead. An error raised during iteration comes
  // out of pybind11's iterator as error_already_set.
  if (PyAnySet_Check(obj.ptr())) {
    std::vector<py::object> out;
    for (py::handle item : py::reinterpret_borrow<py::iterable>(obj)) {
      out.push_back(py::reinterpret_borrow<py::object>(item));
    }
    return out;
  }
  if (!is_sequence(obj)) raise_unexpected_type(obj, "Sequence");
  const Py_ssize_t len = PySequence_Size(obj.ptr());
  if (len < 0) throw py::error_already_set();
  return sequence_items(obj, len);
}

std::string_view text_value(py::handle obj) {
  if (!PyUnicode_Check(obj.ptr())) raise_unexpected_type(obj, "PyString");
  Py_ssize_t len = 0;
  const char* text = PyUnicode_AsUTF8AndSize(obj.ptr(), &len);
  if (text == nullptr) throw py::error_already_set();
  return {text, static_cast<std::size_t>(len)};
}

// The index protocol runs first, so 3.0 is rejected with TypeError while True reads as 1.
std::uint8_t u8_value(py::handle obj) { return to_u8(index_value(obj), "value"); }

std::uint32_t u32_value(py::handle obj) { return to_u32(index_value(obj), "value"); }

}  // namespace morvane::binding
