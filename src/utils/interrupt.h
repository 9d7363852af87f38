#pragma once
// Letting a user stop a long call (Ctrl-C) without the core knowing who asks.
//
// Long operations call `check_interrupt()` between their steps, on the thread
// that called them, never on a worker of the pool. The embedding (the Python
// binding) installs a hook that says whether an interrupt is pending; when it
// says so, the check throws `Interrupted`, and the operation unwinds like any
// other failure: what it was building is released, and what it was given is
// left as it was. Without a hook (the C++ tests, benchmarks) the check does
// nothing.
//
// The hook may run arbitrary code of the embedding (a Python signal handler),
// which may even call the core again on the same thread. So a check point
// holds no lock and no per-thread scratch, and runs between parallel
// sections, never inside one.
#include <exception>

namespace morvane {

// The exception of an interrupted operation. Whatever the hook wants to
// report (the Python exception) it keeps itself, for its translation of this
// exception.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "interrupted"; }
};

// Whether an interrupt is pending. Called only from `check_interrupt`, on the
// thread that runs the long operation.
using InterruptHook = bool (*)();

// Installs `hook` (null: none) for every thread and returns the one it
// replaces.
InterruptHook set_interrupt_hook(InterruptHook hook);

// Throws `Interrupted` when the installed hook reports an interrupt. Costs a
// load and, with a hook, one call: cheap enough once per step.
void check_interrupt();

}  // namespace morvane
