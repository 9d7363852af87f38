/*
 * Tests the worker pool and its helpers: the pool size read from the environment and capped per
 * processor, the CPU quota read from a fake cgroup tree in a temporary directory, and the parallel
 * helpers running on the process-wide arena. Helper tests check that every index runs once, that
 * results come back in input order, and that a Panic thrown in a task reaches the caller as the
 * one an in-order loop would raise. Interrupt tests count checks through InterruptAfter and
 * expect_interrupted from the testing header. The pool is made once and shared by every test here.
 */
#include "utils/pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "utils/panic.h"
#include "utils/testing.h"

namespace morvane {
namespace {

using testing::expect_interrupted;
using testing::InterruptAfter;

TEST(PoolSize, FromEnvironment) {
  constexpr std::size_t kAvail = 6;
  // Each case gives the two variables' values, null meaning unset, and the size expected with 6
  // processors available.
  const struct {
    const char* num_threads;  // null: unset
    const char* rs_num_cpus;
    std::size_t expected;
  } cases[] = {
      {nullptr, nullptr, kAvail},
      {"4", nullptr, 4},
      {"+3", "9", 3},       // a leading plus is still an unsigned integer
      {"0", "5", kAvail},   // 0 means the processor count; the other is not read
      {"abc", "2", 2},      // not an unsigned integer: the other variable counts
      {"-1", "2", 2},
      {" 4", "2", 2},
      {"4 ", "2", 2},
      {"", "2", 2},
      {"+", "2", 2},
      {"4294967296", "2", 2},  // beyond a machine word of the 32-bit target
      {"4294967295", nullptr, 4294967295u},
      {nullptr, "7", 7},
      {nullptr, "0", kAvail},  // only a positive value counts there
      {nullptr, "x", kAvail},
      {"y", "-3", kAvail},
  };
  for (const auto& c : cases) {
    const std::map<std::string, const char*> env = {{"RAYON_NUM_THREADS", c.num_threads},
                                                    {"RAYON_RS_NUM_CPUS", c.rs_num_cpus}};
    // The lookup sees only the two-entry map, so no real variable of the process leaks into a
    // case, and a null entry reads as unset.
    const auto lookup = [&](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second;
    };
    EXPECT_EQ(pool_size_from_env(lookup, kAvail), c.expected)
        << (c.num_threads ? c.num_threads : "unset") << " / " << (c.rs_num_cpus ? c.rs_num_cpus : "unset");
  }
}

// The cap is kMaxThreadsPerProcessor, 8, threads per available processor: 49 on 6 gives 48, 100000
// on 8 gives 64.
TEST(PoolSize, CappedPerAvailableProcessor) {
  const struct {
    std::size_t requested, available, expected;
  } cases[] = {
      {1, 1, 1},
      {8, 1, 8},
      {9, 1, 8},
      {6, 6, 6},
      {48, 6, 48},
      {49, 6, 48},
      {100000, 8, 64},
      {4294967295u, 2, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capped_pool_size(c.requested, c.available), c.expected) << c.requested << " on " << c.available;
  }
}

// Builds a fake cgroup mount under the temporary directory, named after the process id and the
// test, so that concurrent runs do not share files; any leftover tree is removed before and after
// each test.
class CgroupTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("morvane-cgroup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates the parent directories first, so any nested path under the fake mount can be written
  // in one call.
  void write(const std::filesystem::path& rel, const std::string& text) {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  std::filesystem::path root_;
};

TEST_F(CgroupTree, V2TightestLevelWins) {
  write("cgroup.controllers", "cpu memory\n");
  write("a/cgroup.controllers", "cpu\n");
  write("a/cpu.max", "250000 100000\n");
  write("a/b/cgroup.controllers", "cpu\n");
  write("a/b/cpu.max", "max 100000\n");
  // Walking up from a/b to the root: b has no limit and a allows 250000 / 100000 = 2, so the quota
  // is 2.
  EXPECT_EQ(cgroup_cpu_quota("0::/a/b\n", root_), 2u);
  write("a/b/cpu.max", "120000 100000\n");
  // b's 120000 / 100000 = 1 is now tighter than a's 2 and wins.
  EXPECT_EQ(cgroup_cpu_quota("0::/a/b\n", root_), 1u);
  // Less than one processor still leaves one.
  write("a/b/cpu.max", "50000 100000\n");
  EXPECT_EQ(cgroup_cpu_quota("0::/a/b\n", root_), 1u);
  write("a/b/cpu.max", "max 100000\n");
  write("a/cpu.max", "max 100000\n");
  // Every level reads max, so no quota is found at any level.
  EXPECT_EQ(cgroup_cpu_quota("0::/a/b\n", root_), std::nullopt);
  // A group outside the mount, or a tree that is not cgroup2, has no quota.
  EXPECT_EQ(cgroup_cpu_quota("0::/../../a/b\n", root_), std::nullopt);
  // The missing group has no cgroup.controllers file, so the tree is not taken for cgroup2 and no
  // quota is read.
  EXPECT_EQ(cgroup_cpu_quota("0::/missing\n", root_), std::nullopt);
}

TEST_F(CgroupTree, V1CpuControllerWins) {
  write("cpu/cpu.cfs_quota_us", "-1\n");
  write("cpu/cpu.cfs_period_us", "100000\n");
  write("cpu/g/cpu.cfs_quota_us", "300000\n");
  write("cpu/g/cpu.cfs_period_us", "100000\n");
  write("cgroup.controllers", "cpu\n");
  write("cpu.max", "100000 100000\n");
  const char* mixed = "12:memory:/other\n4:cpu,cpuacct:/g\n0::/\n";
  // The cpu,cpuacct line names cpu, so the v1 path g is used under the mount named cpu, found
  // first: g gives 300000 / 100000 = 3 and the root's -1 parses as no count, so 3 stands and the
  // v2 files are not read.
  EXPECT_EQ(cgroup_cpu_quota(mixed, root_), 3u);
  // With the v2 line only, the v2 tree is read.
  EXPECT_EQ(cgroup_cpu_quota("0::/\n", root_), 1u);
  // -1 is no quota.
  EXPECT_EQ(cgroup_cpu_quota("1:cpu:/\n", root_), std::nullopt);
  // Empty text names no group at all.
  EXPECT_EQ(cgroup_cpu_quota("", root_), std::nullopt);
  // "cpuacct" alone is not the cpu controller.
  EXPECT_EQ(cgroup_cpu_quota("3:cpuacct:/g\n", root_), std::nullopt);
}

// No plain cpu directory exists, so the lookup falls through to the cpu,cpuacct mount, where
// 400000 / 100000 = 4.
TEST_F(CgroupTree, V1CombinedMountPoint) {
  write("cpu,cpuacct/g/cpu.cfs_quota_us", "400000\n");
  write("cpu,cpuacct/g/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(cgroup_cpu_quota("2:cpu,cpuacct:/g\n", root_), 4u);
}

// The quota can only lower the affinity count, so the available count lies between 1 and
// CPU_COUNT; the arena's concurrency must equal the size the pool computes from the same inputs.
TEST(Pool, SizeFollowsTheEnvironment) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const std::size_t avail = available_processors();
  EXPECT_GE(avail, 1u);
  EXPECT_LE(avail, static_cast<std::size_t>(CPU_COUNT(&set)));
  EXPECT_EQ(static_cast<std::size_t>(pool().max_concurrency()),
            capped_pool_size(pool_size_from_env(std::getenv, avail), avail));
  // Every call returns the one arena made on first use.
  EXPECT_EQ(&pool(), &pool());
}

// The integers 0 to n - 1, used as inputs by the helper tests below.
std::vector<int> iota(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(Pool, MapKeepsInputOrder) {
  const auto in = iota(10000);
  EXPECT_EQ(par_map(in, [](int x) { return x * 3; }), [&] {
    std::vector<int> out;
    for (int x : in) out.push_back(x * 3);
    return out;
  }());
  // Results without a default value, and booleans (which a packed vector
  // could not take from several threads).
  struct NoDefault {
    explicit NoDefault(int v) : v(v) {}
    int v;
  };
  // NoDefault has no default constructor, so par_map fills optional slots and moves the values out
  // afterwards.
  const auto nd = par_map(in, [](int x) { return NoDefault(x + 1); });
  ASSERT_EQ(nd.size(), in.size());
  for (std::size_t i = 0; i < nd.size(); ++i) ASSERT_EQ(nd[i].v, in[i] + 1);
  // bool results also go through optional slots, since std::vector<bool> packs its elements.
  const auto even = par_map(in, [](int x) { return x % 2 == 0; });
  for (std::size_t i = 0; i < even.size(); ++i) ASSERT_EQ(even[i], in[i] % 2 == 0);
  // An empty input returns before entering the pool.
  EXPECT_TRUE(par_map(std::vector<int>{}, [](int x) { return x; }).empty());
}

TEST(Pool, FilterMapAndFlatMapKeepInputOrder) {
  const auto in = iota(5000);
  // Only multiples of 7 keep a value, converted to a string, in input order.
  const auto kept = par_filter_map(in, [](int x) -> std::optional<std::string> {
    if (x % 7 != 0) return std::nullopt;
    return std::to_string(x);
  });
  std::vector<std::string> expected_kept;
  for (int x : in) {
    if (x % 7 == 0) expected_kept.push_back(std::to_string(x));
  }
  EXPECT_EQ(kept, expected_kept);

  // x copies of x, for x mod 4: empty parts vanish, the rest stay in order.
  const auto flat = par_flat_map(in, [](int x) { return std::vector<int>(static_cast<std::size_t>(x % 4), x); });
  // Parts for x mod 4 = 0 are empty and add nothing; the others add 1 to 3 copies of x.
  std::vector<int> expected_flat;
  for (int x : in) expected_flat.insert(expected_flat.end(), static_cast<std::size_t>(x % 4), x);
  EXPECT_EQ(flat, expected_flat);
}

TEST(Pool, FlatMapRangesCoversEveryIndexOnceInOrder) {
  // Index i gives i % 3 copies of i; the pieces may be of any size, but
  // together they cover [0, n) once, inside the pool.
  const std::size_t n = 30000;
  std::atomic<std::size_t> pieces{0};
  std::atomic<bool> outside{false};
  // A piece that reports another concurrency than the pool's was run outside the pool's arena.
  const int concurrency = pool().max_concurrency();
  const auto out =
      par_flat_map_ranges<std::size_t>(n, [&](std::size_t begin, std::size_t end, std::vector<std::size_t>& part) {
        ++pieces;
        if (tbb::this_task_arena::max_concurrency() != concurrency) outside = true;
        for (std::size_t i = begin; i < end; ++i) part.insert(part.end(), i % 3, i);
      });
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < n; ++i) expected.insert(expected.end(), i % 3, i);
  EXPECT_EQ(out, expected);
  EXPECT_GE(pieces.load(), 1u);
  EXPECT_FALSE(outside.load());
  // With n of 0 the pool is not entered, so f must never be called.
  EXPECT_TRUE((par_flat_map_ranges<int>(0, [](std::size_t, std::size_t, std::vector<int>&) { FAIL(); })).empty());
  try {
    (void)par_flat_map_ranges<int>(n, [](std::size_t begin, std::size_t end, std::vector<int>&) {
      // Only the piece holding index 777 panics; its exception is raised again on the caller after
      // the pass.
      check(!(begin <= 777 && 777 < end), "assertion failed: index 777");
    });
    FAIL() << "no exception";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: index 777");
  }
}

TEST(Pool, ForEachRunsEveryItemOnceInsideThePool) {
  const auto in = iota(20000);
  // One counter per item, so a skipped or repeated item shows up as a count other than 1.
  std::vector<std::atomic<int>> hits(in.size());
  std::atomic<bool> outside{false};
  const int concurrency = pool().max_concurrency();
  par_for_each(in, [&](int x) {
    hits[static_cast<std::size_t>(x)].fetch_add(1);
    if (tbb::this_task_arena::max_concurrency() != concurrency) outside = true;
  });
  for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
  EXPECT_FALSE(outside.load());
}

TEST(Pool, OrderedForReportsTheLowestIndexThatThrew) {
  std::vector<std::atomic<int>> hits(20000);
  // Indices below the begin of 100 must stay untouched.
  par_for_ordered(100, hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), i < 100 ? 0 : 1) << i;
  // An empty range calls nothing.
  par_for_ordered(5, 5, [](std::size_t) { FAIL(); });
  // Whichever throws first in time, the lowest index is reported; every
  // index below it ran.
  for (std::size_t lowest : {std::size_t{3}, std::size_t{9000}, std::size_t{19999}}) {
    for (auto& h : hits) h = 0;
    try {
      par_for_ordered(0, hits.size(), [&](std::size_t i) {
        hits[i].fetch_add(1);
        // Indices lowest, lowest + 1000 and so on up to 19999 all throw, e.g. 9000, 10000, ...,
        // 19000; a thread may reach a higher one first in time, yet only the lowest is reported.
        if (i >= lowest && i % 1000 == lowest % 1000) panic(fmt::format("assertion failed: index {}", i));
      });
      FAIL() << "no exception";
    } catch (const Panic& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("assertion failed: index {}", lowest));
    }
    // Nothing below the lowest thrower is skipped, since the failure bound only falls to indices
    // that threw.
    for (std::size_t i = 0; i < lowest; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
  }
}

TEST(Pool, RoundsCheckForAnInterruptBeforeEach) {
  std::vector<std::atomic<int>> hits(1000);
  {
    InterruptAfter counting(0);
    // 1000 indices in rounds of 300 make four rounds, 300, 300, 300 and 100, with one check before
    // each.
    par_for_rounds(hits.size(), 300, [&](std::size_t i) { hits[i].fetch_add(1); });
    EXPECT_EQ(counting.checks(), 4u);
  }
  for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
  // Interrupted before the third round: the first two ran, no other.
  InterruptAfter third(3);
  expect_interrupted([&] { par_for_rounds(hits.size(), 300, [&](std::size_t i) { hits[i].fetch_add(1); }); });
  // The first 600 indices ran in both passes, the rest only in the first.
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), i < 600 ? 2 : 1) << i;
}

TEST(Pool, PanicInATaskReachesTheCaller) {
  const auto in = iota(10000);
  try {
    par_map(in, [](int x) {
      // Only one element of the 10000 fails; the whole map stops and raises that panic.
      check(x != 4321, "assertion failed: x != 4321");
      return x;
    });
    FAIL() << "no exception";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: x != 4321");
  }
  // The pool is still usable afterwards, also from nested sections.
  const auto sums = par_map(iota(50), [](int x) {
    // A par_map called inside a task of another par_map runs nested in the same pool.
    const auto inner = par_map(iota(x), [](int y) { return y; });
    return std::accumulate(inner.begin(), inner.end(), 0);
  });
  // The inner results are 0 to x - 1, whose sum is x(x - 1) / 2, e.g. 6 for x = 4.
  for (int x = 0; x < 50; ++x) ASSERT_EQ(sums[static_cast<std::size_t>(x)], x * (x - 1) / 2);
}


TEST(Pool, MadeInOrderTakenInOrder) {
  // A per_round of 1000 exceeds the 500 parts, so there is one round and the second buffer is
  // empty.
  for (std::size_t per_round : {1, 7, 1000}) {
    std::vector<std::size_t> taken;
    std::size_t checks = 0;
    {
      const testing::InterruptAfter counting(0);
      par_make_in_order<std::vector<std::size_t>>(
          500, per_round,
          [](std::size_t k, std::vector<std::size_t>& part) {
            // Each part is reused from round to round with its room, so make must clear it first.
            part.clear();
            for (std::size_t i = 0; i < k % 3; ++i) part.push_back(k);
          },
          [&](const std::vector<std::size_t>& part) { taken.insert(taken.end(), part.begin(), part.end()); });
      checks = counting.checks();
    }
    std::vector<std::size_t> expected;
    for (std::size_t k = 0; k < 500; ++k) expected.insert(expected.end(), k % 3, k);
    EXPECT_EQ(taken, expected) << per_round;
    // One check per round: 500 rounds of 1, 72 of 7 (the last holding 3), 1 of 1000.
    EXPECT_EQ(checks, (500 + per_round - 1) / per_round) << per_round;
  }
  // With no parts there are no rounds, so neither make nor take is called.
  par_make_in_order<int>(0, 4, [](std::size_t, int&) { FAIL(); }, [](int) { FAIL(); });
}

TEST(Pool, MadeInOrderFailsAfterTheRoundsBefore) {
  // Parts 250, 251 and 600 fail; the first two in the round of parts 245
  // to 251: the rounds before it are taken, then the failure of part 250
  // is raised.
  std::size_t taken = 0;
  try {
    // 1000 parts in rounds of 7; part 250 falls in round 35, parts 245 to 251, made while round 34
    // is taken, so its failure is raised at the wait that follows.
    par_make_in_order<std::size_t>(
        1000, 7,
        [](std::size_t k, std::size_t& part) {
          if (k == 250 || k == 251 || k == 600) panic(fmt::format("assertion failed: part {}", k));
          part = k;
        },
        [&](std::size_t part) {
          EXPECT_EQ(part, taken);
          ++taken;
        });
    FAIL() << "no exception";
  } catch (const Panic& e) {
    EXPECT_STREQ(e.what(), "assertion failed: part 250");
  }
  // Rounds 0 to 34 give 35 * 7 = 245 parts; part 600 lies in round 85, which is never made.
  EXPECT_EQ(taken, 245u);
  // An interrupt before the fourth round: three rounds taken.
  taken = 0;
  const testing::InterruptAfter fourth(4);
  testing::expect_interrupted([&] {
    // Ten rounds of ten; round 3 is made while round 2 is taken, but the interrupt before it is
    // taken leaves none of its parts taken.
    par_make_in_order<int>(100, 10, [](std::size_t, int&) {}, [&](int) { ++taken; });
  });
  EXPECT_EQ(taken, 30u);
}

TEST(Pool, TaskRunsWhileTheCallerGoesOn) {
  std::atomic<int> done{0};
  {
    PoolTask task;
    task.start([&] { done = 1; });
    // The wait returns once the task has run, so its write is seen here.
    task.wait();
    EXPECT_EQ(done.load(), 1);
    task.start([] { panic("assertion failed: in the task"); });
    try {
      // The task's panic is raised by the wait, not by start.
      task.wait();
      FAIL() << "no exception";
    } catch (const Panic& e) {
      EXPECT_STREQ(e.what(), "assertion failed: in the task");
    }
    // The failed wait cleared the pending mark, so this one returns at once.
    task.wait();  // nothing pending
    // Left without a wait: leaving waits, and keeps the failure to itself.
    task.start([&] {
      done = 2;
      panic("assertion failed: never seen");
    });
  }
  // Leaving the scope waited for the last task to finish and swallowed its panic.
  EXPECT_EQ(done.load(), 2);
}

TEST(Pool, DestroyedOnThePoolWhileTheCallerGoesOn) {
  // Tells which thread destroyed it.
  struct Held {
    std::promise<std::thread::id> destroyed;
    bool moved_from = false;
    Held() = default;
    // A move marks the source, so only the last holder fulfils the promise; both the local value
    // and the by-value parameter of destroy_on_pool are moved from, and only the heap copy deleted
    // on the pool reports.
    Held(Held&& other) noexcept : destroyed(std::move(other.destroyed)) { other.moved_from = true; }
    ~Held() {
      if (!moved_from) destroyed.set_value(std::this_thread::get_id());
    }
  };
  Held held;
  std::future<std::thread::id> by = held.destroyed.get_future();
  destroy_on_pool(std::move(held));
  // Generous: the pool may be busy, or still starting its threads.
  ASSERT_EQ(by.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The promise was fulfilled by the deletion on a pool thread, not by the calling thread.
  EXPECT_NE(by.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace morvane
