// Module entry: makes the module object once per process and registers the
// Python classes on it, in a fixed order that `__all__` repeats.
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "binding/binding.pybind.h"
#include "binding/classes.pybind.h"

namespace py = pybind11;

namespace morvane::binding {
namespace {

struct ClassEntry {
  const char* name;
  py::object (*make)(py::module_&);
};

// Registration order, also the order of `__all__`.
std::vector<ClassEntry> class_entries() {
  return {
#define MORVANE_CLASS(name) {#name, &register_##name},
      MORVANE_CLASSES
#undef MORVANE_CLASS
  };
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "morvane",
    "Python extension module entrypoint.\n\n"
    "Registers the native classes that are re-exported and wrapped by\n"
    "`python/morvane/__init__`.",
    0,  // no per-module state; a size of 0 makes a re-import call the entry again
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::atomic<std::int64_t> first_interpreter{-1};
PyObject* module_object = nullptr;  // kept until the process ends

void append_to_all(py::module_& m, const char* name) {
  py::list all;
  if (py::hasattr(m, "__all__")) {
    all = m.attr("__all__");
  } else {
    m.attr("__all__") = all;
  }
  if (PyList_Append(all.ptr(), py::str(name).ptr()) != 0) {
    PyErr_Clear();
    PyErr_SetString(panic_exception_type().ptr(), "could not append __name__ to __all__");
    throw py::error_already_set();
  }
}

PyObject* init() {
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) return nullptr;
  std::int64_t expected = -1;
  if (!first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "morvane cannot be used from a second interpreter of the same process");
    return nullptr;
  }
  if (module_object != nullptr) {
    Py_INCREF(module_object);
    return module_object;
  }
  PyObject* raw = PyModule_Create(&module_def);
  if (raw == nullptr) return nullptr;
  try {
    auto m = py::reinterpret_steal<py::module_>(raw);
    install_exception_translation();
    install_interrupt_check();
    {
      // The classes are plain types, as extension types are: pybind11's own
      // metaclass would show in type(cls) and fail stub checks. It matters
      // only to subclasses that skip __init__ and to static properties,
      // neither of which exists here. The default is put back for whatever
      // other pybind11 module shares pybind11's internals.
      auto& internals = py::detail::get_internals();
      PyTypeObject* const saved = internals.default_metaclass;
      internals.default_metaclass = &PyType_Type;
      struct Restore {
        py::detail::internals& internals;
        PyTypeObject* saved;
        ~Restore() { internals.default_metaclass = saved; }
      } restore{internals, saved};
      for (const auto& entry : class_entries()) {
        py::object cls = entry.make(m);
        finish_class(cls);
        append_to_all(m, entry.name);
        m.attr(entry.name) = cls;
      }
    }
    module_object = m.release().ptr();
    Py_INCREF(module_object);
    return module_object;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return nullptr;
}

}  // namespace
}  // namespace morvane::binding

extern "C" PYBIND11_EXPORT PyObject* PyInit_morvane() { return morvane::binding::init(); }
