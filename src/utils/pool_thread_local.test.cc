#include "utils/pool_thread_local.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "utils/pool.h"

namespace morvane {
namespace {

// Set, without making anything, when this thread's `Registered` is made.
thread_local bool made_here = false;

struct Registered {
  Registered() { made_here = true; }
  ~Registered() {}  // a destructor of its own, which glibc registers on first use
};

thread_local Registered registered;
const PoolThreadLocal kRegisteredMade([]() -> const void* { return &registered; });

TEST(PoolThreadLocal, MadeOnEveryThreadBeforeItsFirstTask) {
  std::vector<int> items(100000);
  std::iota(items.begin(), items.end(), 0);
  std::atomic<std::size_t> unmade{0};
  par_for_each(items, [&](int) {
    if (!made_here) ++unmade;
  });
  EXPECT_EQ(unmade.load(), 0u);
  // Tasks handed to the pool to run on their own, too.
  std::promise<bool> made;
  std::future<bool> seen = made.get_future();
  pool().enqueue([&] { made.set_value(made_here); });
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

TEST(PoolThreadLocal, MadeOnACallingThreadAsItEnters) {
  // A thread of its own, which nothing has made anything on yet.
  std::thread caller([] {
    EXPECT_FALSE(made_here);
    std::atomic<bool> unmade{false};
    pool().execute([&] {
      if (!made_here) unmade = true;
    });
    EXPECT_FALSE(unmade.load());
  });
  caller.join();
}

}  // namespace
}  // namespace morvane
