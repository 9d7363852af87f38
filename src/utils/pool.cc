#include "utils/pool.h"

#include <sched.h>
#include <unistd.h>

#include <fmt/core.h>
#include <tbb/global_control.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "utils/pool_thread_local.h"

namespace morvane {
namespace {

// An unsigned integer as the environment variables hold it: an optional '+'
// and decimal digits, nothing else, within a machine word of the 32-bit
// target.
std::optional<std::size_t> parse_count(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::size_t>(v);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<std::size_t> read_count(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  // The kernel ends the value with a line feed.
  while (!text->empty() && std::isspace(static_cast<unsigned char>(text->back()))) text->pop_back();
  return parse_count(text->c_str());
}

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// `a` / `b` in normal form, without a trailing separator.
std::filesystem::path normal_join(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto p = (a / b).lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// Visits `dir` and each of its ancestors up to and including `top`, both in
// normal form; nothing when `dir` lies outside `top` (a group path that
// climbs out of the mount with "..").
template <class Visit>
void walk_up(std::filesystem::path dir, const std::filesystem::path& top, const Visit& visit) {
  const auto within = [&top](const std::filesystem::path& p) {
    return std::mismatch(top.begin(), top.end(), p.begin(), p.end()).first == top.end();
  };
  while (within(dir)) {
    visit(dir);
    if (dir == top) return;
    dir = dir.parent_path();
  }
}

std::size_t quota_v2(const std::filesystem::path& root, const std::filesystem::path& group) {
  std::size_t quota = SIZE_MAX;
  const auto top = normal_join(root, "");
  const auto dir = normal_join(top, group);
  if (!path_exists(dir / "cgroup.controllers")) return quota;  // not a cgroup2 tree
  walk_up(dir, top, [&](const std::filesystem::path& d) {
    // "max 100000" has no limit; "200000 100000" allows two processors.
    const auto text = read_file(d / "cpu.max");
    if (!text) return;
    std::istringstream fields(text->substr(0, text->find('\n')));
    std::string limit, period;
    fields >> limit >> period;
    const auto l = parse_count(limit.c_str());
    const auto p = parse_count(period.c_str());
    if (l && p && *p > 0) quota = std::min(quota, *l / *p);
  });
  return quota;
}

std::size_t quota_v1(const std::filesystem::path& root, const std::filesystem::path& group) {
  std::size_t quota = SIZE_MAX;
  // The cpu controller's usual mount points.
  for (const char* mount : {"cpu", "cpu,cpuacct"}) {
    const auto top = normal_join(root, mount);
    const auto dir = normal_join(top, group);
    if (!path_exists(dir)) continue;
    walk_up(dir, top, [&](const std::filesystem::path& d) {
      // A quota of -1 (no limit) is not a count and is skipped.
      const auto l = read_count(d / "cpu.cfs_quota_us");
      const auto p = read_count(d / "cpu.cfs_period_us");
      if (l && p && *p > 0) quota = std::min(quota, *l / *p);
    });
    break;
  }
  return quota;
}

// Every thread makes its thread-local data as it joins the pool, before its
// first task there (see pool_thread_local.h): the workers, and the calling
// thread as it enters.
class ThreadLocalMaker : public tbb::task_scheduler_observer {
 public:
  using tbb::task_scheduler_observer::task_scheduler_observer;
  void on_scheduler_entry(bool) override { make_pool_thread_locals(); }
};

struct Pool {
  Pool() {
    const std::size_t available = available_processors();
    const std::size_t requested = pool_size_from_env(std::getenv, available);
    const std::size_t size = capped_pool_size(requested, available);
    if (size < requested) {
      fmt::print(stderr, "morvane: {} worker threads asked for in the environment; using {}, {} per available processor\n",
                 requested, size, kMaxThreadsPerProcessor);
      std::fflush(stderr);
    }
    const int n = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    // oneTBB caps its workers at the machine's concurrency unless told
    // otherwise; an explicit larger size must still get its threads.
    if (static_cast<std::size_t>(n) >
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) {
      limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    static_cast<std::size_t>(n));
    }
    arena.initialize(n);
    maker.observe(true);
  }
  std::unique_ptr<tbb::global_control> limit;
  tbb::task_arena arena;
  ThreadLocalMaker maker{arena};
};

}  // namespace

std::size_t pool_size_from_env(const EnvLookup& getenv, std::size_t available) {
  if (const auto n = parse_count(getenv("RAYON_NUM_THREADS"))) return *n > 0 ? *n : available;
  if (const auto n = parse_count(getenv("RAYON_RS_NUM_CPUS")); n && *n > 0) return *n;
  return available;
}

std::size_t capped_pool_size(std::size_t requested, std::size_t available) {
  return std::min(requested, kMaxThreadsPerProcessor * available);
}

std::optional<std::size_t> cgroup_cpu_quota(std::string_view proc_self_cgroup,
                                            const std::filesystem::path& root) {
  // Lines read "id:controllers:/path"; cgroup2 has no controllers. A v1 line
  // with the cpu controller wins: it names its controller explicitly.
  std::optional<std::string> group;
  bool v1 = false;
  while (!proc_self_cgroup.empty()) {
    const auto eol = proc_self_cgroup.find('\n');
    const auto line = proc_self_cgroup.substr(0, eol);
    proc_self_cgroup = eol == std::string_view::npos ? std::string_view() : proc_self_cgroup.substr(eol + 1);
    const auto c1 = line.find(':');
    if (c1 == std::string_view::npos) continue;
    const auto c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const auto controllers = line.substr(c1 + 1, c2 - c1 - 1);
    auto path = line.substr(c2 + 1);
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    bool has_cpu = false;
    for (std::string_view rest = controllers; !rest.empty();) {
      const auto comma = rest.find(',');
      if (rest.substr(0, comma) == "cpu") has_cpu = true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (has_cpu) {
      group = std::string(path);
      v1 = true;
    } else if (controllers.empty() && !v1) {
      group = std::string(path);
    }
  }
  if (!group) return std::nullopt;
  const std::size_t quota = v1 ? quota_v1(root, *group) : quota_v2(root, *group);
  if (quota == SIZE_MAX) return std::nullopt;
  return std::max<std::size_t>(quota, 1);
}

std::size_t available_processors() {
  std::size_t quota = SIZE_MAX;
  if (const auto text = read_file("/proc/self/cgroup")) {
    if (const auto q = cgroup_cpu_quota(*text, "/sys/fs/cgroup")) quota = *q;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const auto count = static_cast<std::size_t>(CPU_COUNT(&set));
    if (count > 0) return std::min(count, quota);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return std::min(static_cast<std::size_t>(online), quota);
  return 1;
}

tbb::task_arena& pool() {
  // Never destroyed: workers may still be winding down while the process
  // exits, and nothing is gained by tearing the arena down then.
  static Pool* const instance = new Pool();
  return instance->arena;
}

}  // namespace morvane
