/*
 * Keeps one hook for the whole process in an atomic, so a hook installed on one thread is seen by
 * checks on every thread.
 */
#include "utils/interrupt.h"

#include <atomic>

namespace morvane {

namespace {

std::atomic<InterruptHook> installed{nullptr};

}  // namespace

InterruptHook set_interrupt_hook(InterruptHook hook) { return installed.exchange(hook, std::memory_order_acq_rel); }

void check_interrupt() {
  const InterruptHook hook = installed.load(std::memory_order_acquire);
  if (hook != nullptr && hook()) throw Interrupted();
}

}  // namespace morvane
