#pragma once
// Settable properties that expose a stored field of a value class
// (`Argument.regid`, `Instruction.qargs`...): no docstring, and deleting one
// is AttributeError "can't delete attribute" (a plain property without a
// deleter would name the class and the property instead).
#include <pybind11/pybind11.h>

#include <utility>

namespace morvane::binding {

namespace py = pybind11;

// `get(const T&) -> py::object` reads the field; `set(T&, py::handle)`
// converts the new value first and stores it only when the conversion
// succeeded, so a failed assignment leaves the object as it was.
template <class T, class Get, class Set>
void def_field(py::class_<T>& cls, const char* name, Get get, Set set) {
  py::cpp_function fget([get = std::move(get)](const T& self) -> py::object { return get(self); },
                        py::is_method(cls));
  py::cpp_function fset([set = std::move(set)](T& self, py::handle value) { set(self, value); },
                        py::is_method(cls));
  py::cpp_function fdel([](const T&) { throw py::attribute_error("can't delete attribute"); },
                        py::is_method(cls));
  py::object prop = py::module_::import("builtins").attr("property")(fget, fset, fdel, py::none());
  // The property would take its getter's (empty) docstring.
  prop.attr("__doc__") = py::none();
  py::setattr(cls, name, prop);
}

}  // namespace morvane::binding
