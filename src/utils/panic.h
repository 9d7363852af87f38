#pragma once
// Fatal assertions and the expected-failure exceptions of the core.
//
// A fatal assertion ends the current operation: the core throws `Panic`,
// which the Python binding turns into `pyo3_runtime.PanicException` (a
// BaseException). Expected failures (files, decoding, expressions) have
// their own types so that the binding can map each to its Python exception.
#include <stdexcept>
#include <string>

namespace morvane {

struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Failing to create or open a file: Python's OSError.
struct IoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Failing to encode or decode a value, or a bad value: Python's ValueError.
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(std::string message);

// Messages follow the system's own wording, e.g. "assertion failed: idx < 8".
inline void check(bool cond, const char* message) {
  if (!cond) panic(message);
}

}  // namespace morvane
