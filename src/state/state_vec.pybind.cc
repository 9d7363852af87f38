// Python class StateVec: state vectors built from lists or at random,
// changed in place by instructions, compared and keyed.
#include <pybind11/pybind11.h>

#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"
#include "circ/instr.h"
#include "state/state_vec.h"
#include "utils/rng.h"

namespace morvane::binding {

namespace {

// Amplitude indices are unsigned machine words; one at or beyond the length
// is an IndexError, as for Python's own sequences.
void check_in_range(const StateVec& s, std::size_t i) {
  if (i >= s.len()) {
    // Setting the error before throwing error_already_set makes pybind11 pass this IndexError back
    // to Python as it is.
    PyErr_SetString(PyExc_IndexError, "StateVec index out of range");
    throw py::error_already_set();
  }
}

Complex to_complex(py::handle value, const char* arg) {
  // Failure shows as a real part of -1.0 with a Python error set; the PyErr_Occurred test keeps a
  // genuine -1.0 from counting as failure, and the pending error goes to raise_with_arg_prefix
  // with the argument name.
  const Py_complex c = PyComplex_AsCComplex(value.ptr());
  if (c.real == -1.0 && PyErr_Occurred()) raise_with_arg_prefix(arg);
  return Complex{c.real, c.imag};
}

constexpr const char* kNormalizeDoc =
    "Normalizes the state vector in place.\n"
    "\n"
    "Divides every amplitude by the norm, so that the squared magnitudes sum to 1,\n"
    "then fixes the global phase as `normalize_arg` does: the first amplitude\n"
    "(or, when it is zero, the last one, or else the sum of all amplitudes)\n"
    "becomes real and non-negative.\n"
    "\n"
    "An effectively all-zero vector, whose squared magnitudes sum to 0, has no\n"
    "direction to keep and becomes the state |0...0>.";

}  // namespace

py::object register_StateVec(py::module_& m) {
  ClassOptions options;
  py::class_<StateVec> cls(
      m, "StateVec",
      doc("StateVec(re, im)", "Complex state vector used for randomized circuit evaluation.")
          .c_str(),
      py::is_final());
  // __init__ carries only a text signature, so that inspect.signature of the
  // class and stub checks see the parameters.
  cls.def(py::init([](py::handle re, py::handle im) {
            // Both sequences become double vectors; new_state checks for equal, power-of-two
            // lengths and keeps the values unnormalised, so re=[3,4], im=[0,-1.5] gives amplitudes
            // 3 and 4-1.5j.
            const std::vector<double> re_parts = to_vec<double>(re, "re", to_f64);
            const std::vector<double> im_parts = to_vec<double>(im, "im", to_f64);
            return StateVec::new_state(re_parts, im_parts);
          }),
          py::arg("re"), py::arg("im"),
          doc("__init__(self, re, im)", "").c_str());

  cls.def("__getitem__", [](const StateVec& s, py::handle index) {
    // Conversion and the range check come before at(), so a bad index reaches Python as IndexError
    // rather than as the bounds failure that at() reports itself.
    const std::size_t i = to_usize(index, "index");
    check_in_range(s, i);
    const Complex c = s.at(i);
    // reinterpret_steal takes over the new reference from PyComplex_FromDoubles without adding
    // another.
    return py::reinterpret_steal<py::object>(PyComplex_FromDoubles(c.re.v, c.im.v));
  });
  cls.def("__setitem__", [](StateVec& s, py::handle index, py::handle value) {
    const std::size_t i = to_usize(index, "index");
    // The value is converted before the range check, so an unconvertible value is reported even
    // when the index is also out of range.
    const Complex c = to_complex(value, "value");
    check_in_range(s, i);
    s.set(i, c);
  });
  cls.def("__delitem__", [](StateVec&, py::handle) {
    PyErr_SetString(PyExc_NotImplementedError, "can't delete item");
    throw py::error_already_set();
  });
  cls.def("__imul__", [](py::handle self, py::handle other) -> py::object {
    // Returning NotImplemented lets Python try the other operand's methods and raise TypeError if
    // none applies.
    if (!py::isinstance<StateVec>(self) || !py::isinstance<Instr32>(other)) {
      return not_implemented();
    }
    // The vector changes in place and self comes back, so s *= instr leaves s bound to the same
    // object, now mutated.
    self.cast<StateVec&>().apply(other.cast<Instr32>());
    return py::reinterpret_borrow<py::object>(self);
  });
  // == and != only; defining __eq__ also makes instances unhashable.
  def_equality<StateVec>(cls);
  cls.def("__str__", &StateVec::to_string);

  // A plain method, since instances are unhashable; it works on grid values, so states equal under
  // == hash equal, and a global phase drops out only after normalize_arg.
  cls.def("hash_value", &StateVec::hash_value,
          doc("hash_value($self)", "Hashes the current normalized state.").c_str());
  cls.def_static(
      "random",
      [](py::handle num_qubits) {
        const std::uint32_t n = to_u32(num_qubits, "num_qubits");
        // Each call seeds a fresh generator from OS entropy, so results seen from Python cannot be
        // replayed; a qubit count too large for the vector length panics inside StateVec.
        ChaCha12Rng rng = ChaCha12Rng::from_os_entropy();
        return StateVec::from_random(rng, n);
      },
      py::arg("num_qubits"),
      doc("random(num_qubits)", "Creates a random normalized state.").c_str());
  cls.def_static(
      "random_symmetric",
      [](py::handle num_qubits) {
        const std::uint32_t n = to_u32(num_qubits, "num_qubits");
        // One amplitude is drawn per Hamming weight and shared by all basis states with that many
        // set bits: two qubits draw six reals, and indices 1 and 2 get the same amplitude.
        ChaCha12Rng rng = ChaCha12Rng::from_os_entropy();
        return StateVec::from_random_symmetric(rng, n);
      },
      py::arg("num_qubits"),
      doc("random_symmetric(num_qubits)",
          "Creates a random state tailored for symmetry-aware evaluator use.")
          .c_str());
  cls.def("nqubits", &StateVec::nqubits, doc("nqubits($self)", "Returns qubit count.").c_str());
  cls.def("len", &StateVec::len,
          doc("len($self)", "Returns vector length (`2^nqubits`).").c_str());
  cls.def("normalize", &StateVec::normalize, doc("normalize($self)", kNormalizeDoc).c_str());
  cls.def("normalize_arg", &StateVec::normalize_arg,
          doc("normalize_arg($self)",
              "Canonicalizes global phase for stable equality/hash comparison.")
              .c_str());
  cls.def("clone", &StateVec::clone, doc("clone($self)", "Returns a deep copy.").c_str());
  // check returns false rather than raising for a state built from unnormalised parts.
  cls.def("check", &StateVec::check, doc("check($self)", "Checks unit-norm invariant.").c_str());
  return cls;
}

}  // namespace morvane::binding
