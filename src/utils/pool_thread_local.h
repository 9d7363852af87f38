#pragma once
// Thread-local data of the pool's tasks, made as each thread joins the pool
// instead of on the thread's first use.
//
// glibc makes a thread's copy of the thread-local storage of a library
// loaded at run time (this module, and the C++ runtime, whose exception
// state every throw reads) on that thread's first access, and registers a
// thread_local's destructor on its first use; when it finds no memory for
// either, it ends the process ("cannot allocate memory for thread-local
// data: ABORT", exit status 127), which no caller can catch. A worker's
// first throw is typically the std::bad_alloc of memory running out, the
// moment when that allocation fails too: MemoryError would become the end
// of the process. Made as the thread joins the pool, before it runs a task
// there, they are made as the pool starts the thread, and every later
// failure to allocate on it reaches the caller as an exception. A thread
// that the pool starts when memory is already gone still ends the process
// then, as oneTBB does when it cannot start the thread at all.
//
// A `PoolThreadLocal` object at namespace scope registers one thread_local
// with a function that names it (returning its address) and so makes this
// thread's copy. Making it must allocate nothing: only glibc's own
// bookkeeping, whose failure cannot be caught anyway, may allocate while a
// thread joins. Registering happens while the program or module is loaded,
// before the pool has threads.
namespace morvane {

struct PoolThreadLocal {
  using Make = const void* (*)();
  explicit PoolThreadLocal(Make make);
};

// Makes the calling thread's copy of every registered thread_local and of
// the C++ runtime's exception state. The pool calls it on each thread that
// joins it; later calls on a thread find everything made.
void make_pool_thread_locals();

}  // namespace morvane
