// Python class Gate: the face of a gate handle. Defining a gate registers it
// in the process-wide gate table; everything a `Gate` reports is read from
// that table. Calling a gate binds it to qubits (an `Instr`) or to register
// arguments (an `Instruction`).
#include "circ/gate.pybind.h"

#include <pybind11/numpy.h>

#include <complex>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "circ/argument.h"
#include "circ/instr.h"
#include "circ/instruction.h"
#include "circ/param/expr.h"
#include "utils/escape_controls.h"

namespace morvane::binding {

Gate16 gate_from_py(py::handle obj, const char* arg) { return to_ref<Gate16>(obj, arg, "Gate"); }

std::vector<Gate16> gates_from_py(py::handle seq, const char* arg) {
  return to_vec<Gate16>(seq, arg, gate_from_py);
}

namespace {

using ComplexArray = py::array_t<std::complex<double>, 0>;

bool is_complex_matrix(py::handle obj) {
  return ComplexArray::check_(obj) && py::reinterpret_borrow<py::array>(obj).ndim() == 2;
}

// A two-dimensional complex128 array, used as it is, or whatever
// numpy.asarray makes of the object (without a dtype: lists of reals give
// real arrays, which are refused rather than silently widened).
GateMatrix matrix_from_py(py::handle obj) {
  py::object arr = py::reinterpret_borrow<py::object>(obj);
  if (!is_complex_matrix(arr)) {
    arr = py::module_::import("numpy").attr("asarray")(obj);
    if (!is_complex_matrix(arr)) {
      raise_cannot_convert(arr, "matrix", "PyArray<Complex64, Dim<[usize; 2]>>");
    }
  }
  const auto a = py::reinterpret_borrow<py::array>(arr);
  const auto rows = static_cast<std::size_t>(a.shape(0));
  const auto cols = static_cast<std::size_t>(a.shape(1));
  const py::ssize_t row_stride = a.strides(0);
  const py::ssize_t col_stride = a.strides(1);
  const auto* base = static_cast<const char*>(a.data());
  GateMatrix m(rows, cols);
  // Element by element through the strides: views, Fortran order, negative
  // strides and unaligned data all read correctly, bit for bit.
  for (std::size_t c = 0; c < cols; ++c) {
    for (std::size_t r = 0; r < rows; ++r) {
      const char* p = base + static_cast<py::ssize_t>(r) * row_stride +
                      static_cast<py::ssize_t>(c) * col_stride;
      double parts[2];
      std::memcpy(parts, p, sizeof parts);
      m(r, c) = Complex{parts[0], parts[1]};
    }
  }
  return m;
}

// A fresh Fortran-ordered copy: the column-major entries are its buffer.
py::object matrix_to_py(const GateMatrix& m) {
  py::array_t<std::complex<double>, py::array::f_style> out(
      {static_cast<py::ssize_t>(m.rows()), static_cast<py::ssize_t>(m.cols())});
  std::complex<double>* data = out.mutable_data();
  for (const Complex& z : m.entries()) *data++ = {z.re.v, z.im.v};
  return out;
}

// Each parameter evaluated in order; the first that has no value raises
// ValueError with its error's text, and later ones are not evaluated.
py::list params_f(Gate16 gate) {
  py::list out;
  for (const std::string& text : gate.params()) {
    const NumericResult value = evaluate_with_pi(text);
    if (const auto* error = std::get_if<NumericError>(&value)) throw py::value_error(error->text());
    out.append(py::float_(std::get<double>(value)));
  }
  return out;
}

py::list strs_to_py(const std::vector<std::string>& texts) {
  py::list out;
  for (const std::string& t : texts) out.append(py::str(t));
  return out;
}

// Every item a qubit index (an int from 0 to 255), or nothing.
std::optional<std::vector<std::uint8_t>> as_qubits(const py::args& args) {
  std::vector<std::uint8_t> out;
  for (py::handle item : args) {
    try {
      out.push_back(to_u8(item, "args"));
    } catch (py::error_already_set&) {
      return std::nullopt;
    }
  }
  return out;
}

// Every item an `Argument` (copied), or nothing.
std::optional<std::vector<Argument>> as_arguments(const py::args& args) {
  std::vector<Argument> out;
  for (py::handle item : args) {
    if (!py::isinstance<Argument>(item)) return std::nullopt;
    out.push_back(item.cast<Argument>());
  }
  return out;
}

py::object call(Gate16 gate, const py::args& args, const py::kwargs& kwargs) {
  for (auto item : kwargs) {
    PyErr_Format(PyExc_TypeError, "Gate.__call__() got an unexpected keyword argument '%U'",
                 item.first.ptr());
    throw py::error_already_set();
  }
  const std::size_t arity = gate.nqargs();
  if (auto qubits = as_qubits(args)) {
    if (qubits->size() != arity) {
      panic(fmt::format("Number of arguments not match for gate {}", escape_controls(gate.display())));
    }
    if (arity > 2) {
      throw py::value_error(fmt::format(
          "argument 'args': gate {} acts on {} qubits, but an Instr holds at most two",
          escape_controls(gate.display()), arity));
    }
    // Taken as given: repeated qubits and 255 (an empty slot) included.
    return py::cast(Instr32{gate, QArgs16::from_iter(*qubits)});
  }
  if (auto arguments = as_arguments(args)) {
    if (arguments->size() < arity) {
      throw py::value_error(
          fmt::format("argument 'args': gate {} needs {} quantum arguments, {} given",
                      escape_controls(gate.display()), arity, arguments->size()));
    }
    const auto split = arguments->begin() + static_cast<std::ptrdiff_t>(arity);
    return py::cast(Instruction{gate, std::vector<Argument>(arguments->begin(), split),
                                std::vector<Argument>(split, arguments->end())});
  }
  raise_arg_type_error("args",
                       "failed to convert the value to 'Union[Vec<u8>, Vec<Argument>]'");
}

}  // namespace

py::object register_Gate(py::module_& m) {
  ClassOptions options;
  py::class_<Gate16> cls(
      m, "Gate",
      doc("Gate(name, params, matrix)",
          "Parameterized quantum gate definition used by both search and Python APIs.")
          .c_str(),
      py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameters.
  cls.def(py::init([](py::handle name, py::handle params, py::handle matrix) {
            std::string n = to_str(name, "name");
            std::vector<std::string> p = to_vec<std::string>(params, "params", to_str);
            return Gate16::new_gate(std::move(n), std::move(p), matrix_from_py(matrix));
          }),
          py::arg("name"), py::arg("params"), py::arg("matrix"),
          doc("__init__(self, name, params, matrix)", "").c_str());
  cls.def_property_readonly(
      "name", [](Gate16 g) { return g.name(); }, "Gate name.");
  cls.def_property_readonly(
      "params", [](Gate16 g) { return strs_to_py(g.params()); }, "Symbolic parameter list.");
  cls.def_property_readonly("params_f", &params_f,
                            "Numeric parameters evaluated with support for `pi` expressions.");
  cls.def_property_readonly(
      "matrix",
      [](Gate16 g) { return matrix_to_py(g.matrix([](const GateMatrix& mat) { return mat; })); },
      "Dense unitary matrix.");
  cls.def_property_readonly(
      "nqargs", [](Gate16 g) { return g.nqargs(); },
      "Number of qubit arguments required by this gate.");
  cls.def_static(
      "from_name",
      [](py::handle name) -> py::object {
        if (auto g = Gate16::from_name(to_str(name, "name"))) return py::cast(*g);
        return py::none();
      },
      py::arg("name"), doc("from_name(name)", "Looks up a built-in gate by display name.").c_str());
  cls.def(
      "adjoint", [](Gate16 g) { return g.adjoint(); },
      doc("adjoint($self)", "Returns the adjoint (inverse) gate.").c_str());
  cls.def("__call__", &call);
  cls.def("__str__", &Gate16::display);
  def_equality<Gate16>(cls);
  cls.def("__hash__", [](Gate16 g) { return python_hash(value_hash(g)); });
  return cls;
}

}  // namespace morvane::binding
