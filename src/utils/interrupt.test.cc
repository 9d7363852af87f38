/*
 * Tests check_interrupt with no hook, with the InterruptAfter helper, and with hooks installed
 * directly.
 */
#include "utils/interrupt.h"

#include <gtest/gtest.h>

#include "utils/testing.h"

namespace morvane {
namespace {

TEST(Interrupt, WithoutAHookNothingHappens) {
  for (int i = 0; i < 3; ++i) check_interrupt();
}

TEST(Interrupt, TheHookDecidesAtEachCheck) {
  {
    // This holder reports an interrupt at the third check only. The fourth check passes again, and
    // every check is counted, the throwing one included.
    testing::InterruptAfter after(3);
    check_interrupt();
    check_interrupt();
    testing::expect_interrupted([] { check_interrupt(); });
    check_interrupt();  // reported once
    EXPECT_EQ(after.checks(), 4u);
  }
  // The hook is gone with its holder.
  check_interrupt();
  {
    testing::InterruptAfter never(0);
    for (int i = 0; i < 5; ++i) check_interrupt();
    EXPECT_EQ(never.checks(), 5u);
  }
}

TEST(Interrupt, InstallingReturnsTheHookReplaced) {
  // Lambdas without captures convert to the plain function pointer InterruptHook.
  const InterruptHook yes = [] { return true; };
  const InterruptHook no = [] { return false; };
  EXPECT_EQ(set_interrupt_hook(yes), nullptr);
  testing::expect_interrupted([] { check_interrupt(); });
  EXPECT_EQ(set_interrupt_hook(no), yes);
  check_interrupt();
  // Installing null leaves no hook, so the last check does nothing.
  EXPECT_EQ(set_interrupt_hook(nullptr), no);
  check_interrupt();
}

}  // namespace
}  // namespace morvane
