#pragma once
// The process-wide worker pool and the order-keeping parallel helpers that
// run on it.
//
// The pool is one oneTBB arena, made at the first parallel section and kept
// until the process ends. Its size is read once from the environment
// (RAYON_NUM_THREADS, then RAYON_RS_NUM_CPUS), else it is the number of
// processors the process may use; a size above kMaxThreadsPerProcessor
// threads per available processor is capped there, with a warning on
// standard error. Every helper collects its results in input order, and an
// exception thrown by a task (a `Panic`, say) is raised again on the calling
// thread once the section has stopped. Each thread makes its thread-local
// data as it joins the pool, before its first task there
// (pool_thread_local.h).
#include <tbb/blocked_range.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/interrupt.h"

namespace morvane {

// Looks an environment variable up: its value, or null when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

// The pool size the environment asks for. A positive unsigned integer in
// RAYON_NUM_THREADS is the size and 0 there means `available`; only when that
// variable is unset or not an unsigned integer does a positive integer in
// RAYON_RS_NUM_CPUS count; otherwise the size is `available`.
std::size_t pool_size_from_env(const EnvLookup& getenv, std::size_t available);

// The most worker threads per available processor. More threads only take
// turns on the same processors, and a count that the machine cannot start
// would end the process: the thread library aborts when it fails to start a
// worker.
inline constexpr std::size_t kMaxThreadsPerProcessor = 8;

// The size of a pool asked to be `requested` threads on `available`
// processors: `requested`, at most kMaxThreadsPerProcessor * `available`.
std::size_t capped_pool_size(std::size_t requested, std::size_t available);

// The processors this process may use: its affinity mask, capped by the CPU
// quota of its cgroup; at least 1.
std::size_t available_processors();

// The CPU quota (quota / period, rounded down, at least 1) of the cgroup that
// `proc_self_cgroup` (the text of /proc/self/cgroup) names, looked up under
// the cgroup mount `root` and every ancestor up to it; the tightest level
// wins. Without any quota: nothing.
std::optional<std::size_t> cgroup_cpu_quota(std::string_view proc_self_cgroup,
                                            const std::filesystem::path& root);

// The pool; made on first use, thread-safely.
tbb::task_arena& pool();

namespace detail {

// Runs body(i) for every i in [0, n) on the pool.
template <class Body>
void par_indices(std::size_t n, const Body& body) {
  if (n == 0) return;
  pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                      });
  });
}

// Slots that workers can fill independently. std::vector<bool> packs its
// elements, so neighbouring slots would share a byte; types without a
// default value start empty.
template <class R>
inline constexpr bool direct_slots = std::is_default_constructible_v<R> && !std::is_same_v<R, bool>;

template <class R, class Fn>
std::vector<R> collect_indexed(std::size_t n, const Fn& fn) {
  if constexpr (direct_slots<R>) {
    std::vector<R> out(n);
    par_indices(n, [&](std::size_t i) { out[i] = fn(i); });
    return out;
  } else {
    std::vector<std::optional<R>> slots(n);
    par_indices(n, [&](std::size_t i) { slots[i].emplace(fn(i)); });
    std::vector<R> out;
    out.reserve(n);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
  }
}

}  // namespace detail

// f(x) for every x, in input order.
template <class T, class F>
auto par_map(const std::vector<T>& items, const F& f) {
  using R = std::decay_t<std::invoke_result_t<const F&, const T&>>;
  return detail::collect_indexed<R>(items.size(), [&](std::size_t i) { return f(items[i]); });
}

// The values of the f(x) that hold one (f returns std::optional), in input
// order.
template <class T, class F>
auto par_filter_map(const std::vector<T>& items, const F& f) {
  using Opt = std::decay_t<std::invoke_result_t<const F&, const T&>>;
  using R = typename Opt::value_type;
  std::vector<std::optional<R>> slots(items.size());
  detail::par_indices(items.size(), [&](std::size_t i) {
    if (Opt r = f(items[i])) slots[i].emplace(std::move(*r));
  });
  std::vector<R> out;
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

// The elements of every f(x) (f returns a range), concatenated in input order.
template <class T, class F>
auto par_flat_map(const std::vector<T>& items, const F& f) {
  using C = std::decay_t<std::invoke_result_t<const F&, const T&>>;
  using R = std::ranges::range_value_t<C>;
  std::vector<std::optional<C>> parts(items.size());
  detail::par_indices(items.size(), [&](std::size_t i) { parts[i].emplace(f(items[i])); });
  std::vector<R> out;
  for (auto& part : parts) {
    for (auto&& x : *part) {
      // Owned parts give their elements up; a view's elements belong elsewhere.
      if constexpr (std::ranges::view<C>) {
        out.push_back(x);
      } else {
        out.push_back(std::move(x));
      }
    }
  }
  return out;
}

// Splits [0, n) into pieces of `piece` indices (the last one shorter) and
// calls f(begin, end, out) once per piece [begin, end), f appending its
// results to `out` (a std::vector<R>&); returns the results of all pieces in
// index order. Fits work whose cost per index varies widely or is too small
// to be worth a task of its own: small pieces let idle workers take over
// whatever is left of a pass, so that a few costly indices do not keep the
// others waiting. It may be called from inside another pass.
template <class R, class F>
std::vector<R> par_flat_map_ranges(std::size_t n, const F& f, std::size_t piece = 16) {
  tbb::concurrent_vector<std::pair<std::size_t, std::vector<R>>> parts;
  if (n != 0) {
    pool().execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, piece), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<R> out;
        f(r.begin(), r.end(), out);
        if (!out.empty()) parts.emplace_back(r.begin(), std::move(out));
      }, tbb::simple_partitioner());
    });
  }
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t total = 0;
  for (const auto& part : parts) total += part.second.size();
  std::vector<R> out;
  out.reserve(total);
  for (auto& part : parts) {
    for (R& x : part.second) out.push_back(std::move(x));
  }
  return out;
}

// f(x) for every x, in no particular order.
template <class T, class F>
void par_for_each(const std::vector<T>& items, const F& f) {
  detail::par_indices(items.size(), [&](std::size_t i) { f(items[i]); });
}

// f(i) for every i in [begin, end), in no particular order. When calls
// throw, the exception of the lowest index that threw is raised again, the
// one a loop in index order would have stopped at, whatever the thread
// count; calls above an index known to have thrown may be skipped.
template <class F>
void par_for_ordered(std::size_t begin, std::size_t end, const F& f) {
  std::atomic<std::size_t> failed{end};
  std::mutex mutex;
  std::exception_ptr error;
  if (begin < end) {
    pool().execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end() && i < failed.load(std::memory_order_relaxed); ++i) {
          try {
            f(i);
          } catch (...) {
            const std::lock_guard lock(mutex);
            if (i < failed.load(std::memory_order_relaxed)) {
              error = std::current_exception();
              failed.store(i, std::memory_order_relaxed);
            }
            return;
          }
        }
      });
    });
  }
  if (error) std::rethrow_exception(error);
}

// A task that runs on the pool while the calling thread goes on with other
// work: for overlapping a sequential step (reading or writing a file) with
// parallel work on the pieces before or after it. One task at a time;
// `wait` raises its failure. Leaving the scope waits too, without raising,
// since the task may use what the scope owns.
class PoolTask {
 public:
  PoolTask() = default;
  PoolTask(const PoolTask&) = delete;
  PoolTask& operator=(const PoolTask&) = delete;
  ~PoolTask() {
    try {
      wait();
    } catch (...) {
    }
  }

  template <class F>
  void start(F f) {
    wait();
    pending_ = true;
    pool().execute([&] { group_.run(std::move(f)); });
  }
  void wait() {
    if (!pending_) return;
    pending_ = false;
    pool().execute([&] { group_.wait(); });
  }

 private:
  tbb::task_group group_;
  bool pending_ = false;
};

// Destroys `value` on the pool, later, while the calling thread goes on: for
// a structure of millions of small allocations, a second of freeing, that an
// interrupted call lets go of, so that the interrupt is answered at once.
// The value must not refer to anything that the caller may release, and its
// destructor must touch no Python object.
template <class T>
void destroy_on_pool(T value) {
  auto held = std::make_unique<T>(std::move(value));
  pool().enqueue([p = held.get()] { delete p; });
  held.release();
}

// Makes the parts of an output on the pool and hands them over in order on
// the calling thread: for a file made of pieces encoded in parallel and
// written in sequence. Parts 0 to n-1 are made in rounds of `per_round`,
// make(k, part) filling part k, a `Part&` kept from round to round with
// its room; while the calling thread runs take(part) over the parts of one
// round in order, the next round is being made. A failure of make is
// raised once the rounds before its own are taken (the lowest failing part
// of that round decides). The calling thread takes an interrupt
// (`check_interrupt`) before each round.
template <class Part, class Make, class Take>
void par_make_in_order(std::size_t n, std::size_t per_round, const Make& make, const Take& take) {
  per_round = std::max<std::size_t>(per_round, 1);
  const std::size_t nrounds = (n + per_round - 1) / per_round;
  std::vector<Part> parts[2] = {std::vector<Part>(std::min(n, per_round)),
                                std::vector<Part>(nrounds > 1 ? per_round : 0)};
  const auto make_round = [&](std::size_t r) {
    const std::size_t begin = r * per_round;
    std::vector<Part>& round = parts[r % 2];
    par_for_ordered(begin, std::min(n, begin + per_round), [&](std::size_t k) { make(k, round[k - begin]); });
  };
  // Declared after the parts, which the round in the making writes into.
  PoolTask next;
  for (std::size_t r = 0; r < nrounds; ++r) {
    check_interrupt();
    if (r == 0) make_round(0);
    if (r + 1 < nrounds) next.start([&make_round, r] { make_round(r + 1); });
    const std::size_t begin = r * per_round;
    for (std::size_t k = begin; k < std::min(n, begin + per_round); ++k) take(parts[r % 2][k - begin]);
    next.wait();
  }
}

// Calls every f on the pool, at the same time as far as there are workers:
// for a few large independent steps, such as allocating arrays whose pages
// are then first touched on different threads.
template <class... F>
void par_invoke(const F&... f) {
  pool().execute([&] { tbb::parallel_invoke(f...); });
}

// par_for_ordered over [0, n), `round` indices at a time, with an interrupt
// check (`check_interrupt`) before each round: for a long pass called from
// outside the pool, which an interrupt then stops between two rounds.
template <class F>
void par_for_rounds(std::size_t n, std::size_t round, const F& f) {
  for (std::size_t begin = 0; begin < n; begin += round) {
    check_interrupt();
    par_for_ordered(begin, std::min(n, begin + round), f);
  }
}

}  // namespace morvane
