#include "utils/pool_thread_local.h"

#include <exception>
#include <vector>

namespace morvane {
namespace {

std::vector<PoolThreadLocal::Make>& registered() {
  // Never destroyed: like the pool, whose threads may still join it while
  // the process exits, after the destructors of static objects have run.
  static auto* const makes = new std::vector<PoolThreadLocal::Make>();
  return *makes;
}

}  // namespace

PoolThreadLocal::PoolThreadLocal(Make make) { registered().push_back(make); }

void make_pool_thread_locals() {
  // Reading the exception state makes the C++ runtime's thread-local
  // storage, which the first throw on this thread would otherwise make. The
  // function is declared pure: without a use of its result the compiler
  // would drop the call.
  const volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
  for (const PoolThreadLocal::Make make : registered()) make();
}

}  // namespace morvane
