#pragma once
// The binding conventions every Python class follows: the fatal-assertion
// exception, argument conversion with the system's messages, docstrings with
// text signatures and the class attributes the interpreter reports.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::binding {

namespace py = pybind11;

// pyo3_runtime.PanicException (a BaseException), created once per process.
py::handle panic_exception_type();

// Maps the core's exceptions to Python ones: Panic to PanicException (with a
// short report on stderr), IoError to OSError, ValueError to ValueError, and
// Interrupted to the exception that the interpreter's signal check raised
// (KeyboardInterrupt for Ctrl-C, or whatever a Python signal handler raised).
void install_exception_translation();

// Lets long calls answer Ctrl-C: the core's interrupt checks run the
// interpreter's signal check, on the calling thread, which holds the
// interpreter lock throughout a call.
void install_interrupt_check();

// Python objects made between two interrupt checks by a call that hands
// out many (millions take seconds): a few milliseconds of work.
inline constexpr std::size_t kConversionRound = std::size_t{1} << 14;

// "name(sig)\n--\n\ndoc": the layout from which the interpreter reads a
// text signature (`__text_signature__`, inspect.signature).
std::string doc(const char* signature, const char* text);

// Classes report "builtins" as their module and their bare name; their
// named methods (text signature "name($self, ...)") become method
// descriptors, so that `inspect.signature` and stub checks see `self`; and
// their instances are made whole in `__new__` (which runs `__init__`), so
// that no instance without a value can exist. A class without `__init__`
// cannot be instantiated from Python: "No constructor defined for <Name>".
void finish_class(py::handle cls);
// The method-descriptor step of `finish_class` alone: replaces every named
// method (text signature "($self...") by a method descriptor. For a method
// added to a class after `finish_class` ran.
void finish_methods(py::handle cls);

// For classes without a constructor: creating an instance fails in
// `__new__`. The catch-all `__init__` that pybind11 gives every class would
// claim otherwise, so it goes.
void without_constructor(py::handle cls);

// Integer conversion with the interpreter's index protocol; a non-integer is
// a TypeError naming the argument, a value out of range an OverflowError.
std::uint8_t to_u8(py::handle obj, const char* arg);
std::uint32_t to_u32(py::handle obj, const char* arg);
std::uint64_t to_u64(py::handle obj, const char* arg);
// Pointer-sized integers are those of the 32-bit target.
std::uint32_t to_usize(py::handle obj, const char* arg);
std::int32_t to_isize(py::handle obj, const char* arg);
double to_f64(py::handle obj, const char* arg);
std::string to_str(py::handle obj, const char* arg);

// TypeError "argument '<arg>': <message>".
[[noreturn]] void raise_arg_type_error(const char* arg, const std::string& message);
// Re-raise the pending Python TypeError with the argument's name in front.
[[noreturn]] void raise_with_arg_prefix(const char* arg);

// TypeError "argument '<arg>': '<type>' object cannot be converted to '<to>'".
[[noreturn]] void raise_cannot_convert(py::handle obj, const char* arg, const char* to);

// The room to reserve for the items of a sequence whose `len()` is `len`
// (not negative). A sequence's `__len__` may lie (claim 2**40 items and hold
// three), so it is believed up to a few thousand items; the vector grows as
// items arrive.
inline std::size_t room_for_items(Py_ssize_t len) {
  return static_cast<std::size_t>(std::min<Py_ssize_t>(len, 4096));
}

// A sequence (a str is refused with "Can't extract `str` to `Vec`"), each
// item converted by `item(obj, arg)`.
template <class T, class F>
std::vector<T> to_vec(py::handle obj, const char* arg, F item) {
  if (PyUnicode_Check(obj.ptr())) raise_arg_type_error(arg, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(obj.ptr())) raise_cannot_convert(obj, arg, "Sequence");
  Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) raise_with_arg_prefix(arg);
  std::vector<T> out;
  out.reserve(room_for_items(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object it = py::reinterpret_steal<py::object>(PySequence_GetItem(obj.ptr(), i));
    if (!it) raise_with_arg_prefix(arg);
    out.push_back(item(it, arg));
  }
  return out;
}

// An instance of the bound class `Py` (or a subclass); anything else is the
// conversion TypeError naming the argument and `name`.
template <class Py>
Py& to_ref(py::handle obj, const char* arg, const char* name) {
  if (!py::isinstance<Py>(obj)) raise_cannot_convert(obj, arg, name);
  return obj.cast<Py&>();
}

inline py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// == and != by the value's own equality; another operand type, and every
// other comparison, is NotImplemented, so Python falls back to its own
// handling. Defining __eq__ makes instances unhashable unless the class
// defines __hash__ afterwards.
template <class T, class Cls>
void def_equality(Cls& cls) {
  cls.def("__eq__", [](const T& self, py::handle other) -> py::object {
    if (!py::isinstance<T>(other)) return not_implemented();
    return py::bool_(self == other.cast<const T&>());
  });
  cls.def("__ne__", [](const T& self, py::handle other) -> py::object {
    if (!py::isinstance<T>(other)) return not_implemented();
    return py::bool_(!(self == other.cast<const T&>()));
  });
}

// <, <=, > and >= by the value's own order; another operand type is
// NotImplemented, so Python raises its TypeError for the comparison.
template <class T, class Cls>
void def_ordering(Cls& cls) {
  const auto def = [&cls](const char* name, bool (*holds)(std::strong_ordering)) {
    cls.def(name, [holds](const T& self, py::handle other) -> py::object {
      if (!py::isinstance<T>(other)) return not_implemented();
      return py::bool_(holds(self <=> other.cast<const T&>()));
    });
  };
  def("__lt__", [](std::strong_ordering c) { return c < 0; });
  def("__le__", [](std::strong_ordering c) { return c <= 0; });
  def("__gt__", [](std::strong_ordering c) { return c > 0; });
  def("__ge__", [](std::strong_ordering c) { return c >= 0; });
}

// pybind11 writes its own signatures into docstrings unless told not to;
// every registration function holds one of these while it defines members.
struct ClassOptions {
  ClassOptions() { options.disable_function_signatures(); }
  py::options options;
};

}  // namespace morvane::binding
