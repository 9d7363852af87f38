#include "binding/binding.pybind.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

#include <structmember.h>

#include "utils/escape_controls.h"
#include "utils/interrupt.h"
#include "utils/panic.h"

namespace morvane::binding {

namespace {

// The exception that the interpreter's signal check raised for an interrupt,
// taken out of the interpreter while the core unwinds and put back when the
// core's `Interrupted` reaches the binding. Touched only with the
// interpreter lock held, by the thread that runs the interrupted call.
struct PendingInterrupt {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};
thread_local PendingInterrupt pending_interrupt;

bool python_interrupt_pending() {
  // Runs the Python handlers of the signals that arrived (for SIGINT the
  // default handler raises KeyboardInterrupt); a handler that raised stops
  // the call. Off the main thread the check reports nothing.
  if (PyErr_CheckSignals() == 0) return false;
  PendingInterrupt& p = pending_interrupt;
  // A check is always followed by its translation, so nothing is pending
  // here; should one be, the newer exception wins.
  Py_CLEAR(p.type);
  Py_CLEAR(p.value);
  Py_CLEAR(p.traceback);
  PyErr_Fetch(&p.type, &p.value, &p.traceback);
  return true;
}

void restore_pending_interrupt() {
  PendingInterrupt& p = pending_interrupt;
  if (p.type == nullptr) {
    // Not raised by the signal check: an interrupt all the same.
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return;
  }
  PyErr_Restore(std::exchange(p.type, nullptr), std::exchange(p.value, nullptr),
                std::exchange(p.traceback, nullptr));
}

}  // namespace

py::handle panic_exception_type() {
  // Created on first use under the interpreter lock, kept for the process.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "pyo3_runtime.PanicException",
      "The exception raised when a fatal assertion of the module fails.",
      PyExc_BaseException, nullptr);
  if (type == nullptr) throw py::error_already_set();
  return type;
}

void install_exception_translation() {
  py::register_local_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const Panic& e) {
      std::fprintf(stderr, "morvane panicked: %s\n", e.what());
      std::fflush(stderr);
      PyErr_SetString(panic_exception_type().ptr(), e.what());
    } catch (const IoError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    } catch (const ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const Interrupted&) {
      restore_pending_interrupt();
    }
  });
}

void install_interrupt_check() { set_interrupt_hook(&python_interrupt_pending); }

std::string doc(const char* signature, const char* text) {
  std::string out = signature;
  out += "\n--\n\n";
  out += text;
  return out;
}

namespace {

// A named method of a bound class, shaped like the interpreter's own method
// descriptors. pybind11 stores a method as a function bound to a capsule, so
// `inspect` takes the capsule for `self` and drops the `$self` of the text
// signature from the method looked up on the class; this descriptor is the
// method itself when looked up on the class, keeping `self` in its
// signature, and a bound method when looked up on an instance.
struct MethodDescriptor {
  PyObject_HEAD
  PyObject* func;  // the pybind11 function, `self` first
  PyObject* name;
  PyObject* qualname;
  PyObject* objclass;
  PyObject* doc;
  PyObject* text_signature;
  vectorcallfunc vectorcall;
};

PyObject* method_call(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return PyObject_Vectorcall(reinterpret_cast<MethodDescriptor*>(self)->func, args, nargsf, kwnames);
}

PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
  if (obj == nullptr) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}

PyObject* method_repr(PyObject* self) {
  auto* m = reinterpret_cast<MethodDescriptor*>(self);
  return PyUnicode_FromFormat("<method '%U' of '%s' objects>", m->name,
                              reinterpret_cast<PyTypeObject*>(m->objclass)->tp_name);
}

void method_dealloc(PyObject* self) {
  auto* m = reinterpret_cast<MethodDescriptor*>(self);
  Py_XDECREF(m->func);
  Py_XDECREF(m->name);
  Py_XDECREF(m->qualname);
  Py_XDECREF(m->objclass);
  Py_XDECREF(m->doc);
  Py_XDECREF(m->text_signature);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyMemberDef method_members[] = {
    {"__name__", T_OBJECT, offsetof(MethodDescriptor, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(MethodDescriptor, qualname), READONLY, nullptr},
    {"__objclass__", T_OBJECT, offsetof(MethodDescriptor, objclass), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(MethodDescriptor, doc), READONLY, nullptr},
    {"__text_signature__", T_OBJECT, offsetof(MethodDescriptor, text_signature), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(MethodDescriptor, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot method_slots[] = {
    {Py_tp_descr_get, reinterpret_cast<void*>(&method_get)},
    {Py_tp_call, reinterpret_cast<void*>(&PyVectorcall_Call)},
    {Py_tp_repr, reinterpret_cast<void*>(&method_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&method_dealloc)},
    {Py_tp_members, method_members},
    {0, nullptr},
};

PyType_Spec method_spec = {
    "builtins.method_descriptor",
    sizeof(MethodDescriptor),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR,
    method_slots,
};

PyTypeObject* method_descriptor_type() {
  // Made once per process under the interpreter lock, kept for the process.
  static PyObject* type = [] {
    PyObject* t = PyType_FromSpec(&method_spec);
    // PyType_FromSpec takes __module__ from the dotted "builtins.method_descriptor";
    // the type itself goes by its bare name, as the interpreter's own method
    // descriptors do.
    if (t != nullptr) reinterpret_cast<PyTypeObject*>(t)->tp_name = "method_descriptor";
    return t;
  }();
  if (type == nullptr) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

// Replaces every method whose text signature begins with `$self` (the named
// methods; special methods carry none) by a `MethodDescriptor`. Methods
// replaced before are no longer instance methods, so a second run touches
// only the methods added since.
void without_constructor(py::handle cls) {
  if (PyDict_DelItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__init__") != 0) {
    PyErr_Clear();
  }
  PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
}

void finish_methods(py::handle cls) {
  // A snapshot: the loop replaces entries of the class dictionary.
  const py::list items(cls.attr("__dict__").attr("items")());
  for (py::handle item : items) {
    py::handle key = PyTuple_GET_ITEM(item.ptr(), 0);
    py::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
    if (!PyInstanceMethod_Check(value.ptr())) continue;
    py::handle func = PyInstanceMethod_GET_FUNCTION(value.ptr());
    py::object sig = py::getattr(func, "__text_signature__", py::none());
    if (!py::isinstance<py::str>(sig) || !sig.cast<std::string>().starts_with("($self")) continue;
    auto* m = PyObject_New(MethodDescriptor, method_descriptor_type());
    if (m == nullptr) throw py::error_already_set();
    m->func = py::reinterpret_borrow<py::object>(func).release().ptr();
    m->name = py::reinterpret_borrow<py::object>(key).release().ptr();
    m->qualname = py::str(py::str(cls.attr("__qualname__")).cast<std::string>() + "." +
                          key.cast<std::string>())
                      .release()
                      .ptr();
    m->objclass = py::reinterpret_borrow<py::object>(cls).release().ptr();
    m->doc = py::object(func.attr("__doc__")).release().ptr();
    m->text_signature = sig.release().ptr();
    m->vectorcall = &method_call;
    py::setattr(cls, key, py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(m)));
  }
}

namespace {

// pybind11 makes an instance in `__new__` and its value only in `__init__`,
// and reads an instance whose `__init__` never ran (Gate.__new__(Gate)) as
// uninitialised memory. Instances are therefore made whole in `__new__`, as
// extension types make them: `__new__` runs the class's `__init__`, whose
// second run, by the type call, pybind11 ignores. A class without a
// constructor cannot be instantiated from Python at all.
struct Constructor {
  newfunc make_instance;  // pybind11's __new__
  PyObject* init;         // the class's __init__ function, or null
};

std::unordered_map<PyTypeObject*, Constructor>& constructors() {
  static auto* table = new std::unordered_map<PyTypeObject*, Constructor>();  // kept for the process
  return *table;
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const Constructor* ctor = nullptr;
  for (PyTypeObject* t = type; t != nullptr && ctor == nullptr; t = t->tp_base) {
    auto it = constructors().find(t);
    if (it != constructors().end()) ctor = &it->second;
  }
  if (ctor == nullptr || ctor->init == nullptr) {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", type->tp_name);
    return nullptr;
  }
  PyObject* self = ctor->make_instance(type, args, kwargs);
  if (self == nullptr) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  PyObject* call_args = PyTuple_New(n + 1);
  if (call_args == nullptr) {
    Py_DECREF(self);
    return nullptr;
  }
  PyTuple_SET_ITEM(call_args, 0, Py_NewRef(self));
  for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(call_args, i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
  PyObject* result = PyObject_Call(ctor->init, call_args, kwargs);
  Py_DECREF(call_args);
  if (result == nullptr) {
    Py_DECREF(self);
    return nullptr;
  }
  Py_DECREF(result);
  return self;
}

void construct_in_new(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  PyObject* init = nullptr;
  PyObject* own = PyDict_GetItemString(type->tp_dict, "__init__");  // borrowed
  if (own != nullptr && PyInstanceMethod_Check(own)) init = Py_NewRef(PyInstanceMethod_GET_FUNCTION(own));
  constructors()[type] = Constructor{type->tp_new, init};
  type->tp_new = &construct;
  PyType_Modified(type);
}

}  // namespace

void finish_class(py::handle cls) {
  finish_methods(cls);
  construct_in_new(cls);
  py::setattr(cls, "__module__", py::str("builtins"));
  // The default repr prints tp_name; pybind11 makes it "morvane.<Name>",
  // while a class of the builtins module is known by its bare name.
  static std::deque<std::string> names;  // type names live as long as the types
  names.push_back(py::str(cls.attr("__name__")).cast<std::string>());
  reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_name = names.back().c_str();
}

void raise_arg_type_error(const char* arg, const std::string& message) {
  std::string text = "argument '";
  text += arg;
  text += "': ";
  text += message;
  // The whole text, whatever it holds: a message passed on from the
  // interpreter may have a NUL in it, which would end a C string.
  PyErr_SetObject(PyExc_TypeError, py::str(text).ptr());
  throw py::error_already_set();
}

void raise_with_arg_prefix(const char* arg) {
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    py::error_already_set err;
    raise_arg_type_error(arg, py::str(err.value()).cast<std::string>());
  }
  throw py::error_already_set();
}

void raise_cannot_convert(py::handle obj, const char* arg, const char* to) {
  std::string type = py::str(py::type::handle_of(obj).attr("__qualname__")).cast<std::string>();
  raise_arg_type_error(arg, "'" + escape_controls(type) + "' object cannot be converted to '" + to + "'");
}

namespace {

[[noreturn]] void out_of_range() {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  throw py::error_already_set();
}

// The value as a Python int through the index protocol.
py::object as_index(py::handle obj, const char* arg) {
  PyObject* idx = PyNumber_Index(obj.ptr());
  if (idx == nullptr) raise_with_arg_prefix(arg);
  return py::reinterpret_steal<py::object>(idx);
}

std::uint64_t unsigned_in_range(py::handle obj, const char* arg, std::uint64_t max) {
  py::object idx = as_index(obj, arg);
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
  if (overflow < 0 || (overflow == 0 && v < 0)) out_of_range();
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(idx.ptr());
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      out_of_range();
    }
    if (u > max) out_of_range();
    return u;
  }
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (static_cast<std::uint64_t>(v) > max) out_of_range();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::uint8_t to_u8(py::handle obj, const char* arg) {
  return static_cast<std::uint8_t>(unsigned_in_range(obj, arg, UINT8_MAX));
}
std::uint32_t to_u32(py::handle obj, const char* arg) {
  return static_cast<std::uint32_t>(unsigned_in_range(obj, arg, UINT32_MAX));
}
std::uint64_t to_u64(py::handle obj, const char* arg) { return unsigned_in_range(obj, arg, UINT64_MAX); }
std::uint32_t to_usize(py::handle obj, const char* arg) { return to_u32(obj, arg); }

std::int32_t to_isize(py::handle obj, const char* arg) {
  py::object idx = as_index(obj, arg);
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
  if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) out_of_range();
  return static_cast<std::int32_t>(v);
}

double to_f64(py::handle obj, const char* arg) {
  double v = PyFloat_AsDouble(obj.ptr());
  if (v == -1.0 && PyErr_Occurred()) raise_with_arg_prefix(arg);
  return v;
}

std::string to_str(py::handle obj, const char* arg) {
  if (!PyUnicode_Check(obj.ptr())) raise_cannot_convert(obj, arg, "PyString");
  Py_ssize_t len = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &len);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace morvane::binding
