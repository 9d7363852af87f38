// The breadth-first search over circuits and the generation of its
// instruction list from a gate set.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>

#include <fmt/format.h>

#include "search/raw_eccs.h"
#include "utils/fmt_join.h"
#include "utils/panic.h"

namespace morvane {

namespace {

// The progress line goes straight to the process's standard output, whole,
// so that it is neither held back in a buffer nor mixed with other output.
// Progress is best effort: a closed or full descriptor does not stop a
// search.
void write_line(int fd, const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void print_progress(const SearchCounters& counters, const std::vector<Instr32>& instr_vec,
                    std::size_t queued, std::size_t eccs) {
  write_line(1, fmt::format("#{} Exploring {} ({} queued, {} ECCs, {} circs, {} circs perm)\n", counters[0],
                            fjoin(instr_vec, " "), queued, eccs, counters[1], counters[2]));
}

enum class Keying { Optimized, Naive };

SearchResult run_search(const Evaluator& evaluator, const std::vector<Instr32>& instrs, std::size_t max_size,
                        Keying keying) {
  RawECCs map(evaluator);
  // The map owns every node from the moment it is made, so that a search
  // that ends in a fatal assertion frees them too.
  map.set_drop(true);
  const Permut32 id = Permut32::identity(evaluator.nqubits());
  std::deque<AliasList<Instr32>> queue{AliasList<Instr32>()};
  SearchCounters counters{0, 0, 0};
  std::vector<Instr32> instr_vec;
  while (!queue.empty()) {
    const AliasList<Instr32> circ = queue.front();
    queue.pop_front();
    instr_vec = circ.to_vec();
    std::reverse(instr_vec.begin(), instr_vec.end());
    if (counters[0] % 400 == 0) print_progress(counters, instr_vec, queue.size(), map.size());
    for (const Instr32& x : instrs) {
      instr_vec.push_back(x);
      if (keying == Keying::Optimized) {
        Evaluation e = evaluator.evaluate_multiple(instr_vec);
        const std::uint64_t key = e.true_back_state.hash_value();
        for (const PermPair& pair : e.perms) {
          if (auto node = map.add_entry(key, pair.front, pair.back, circ, instr_vec)) {
            if (instr_vec.size() < max_size) queue.push_back(*node);
          }
          ++counters[2];
        }
      } else {
        StateVec s = evaluator.backtrack_state().clone();
        for (const Instr32& i : instr_vec) s.apply(i);
        s.normalize_arg();
        if (auto node = map.add_entry(s.hash_value(), id, id, circ, instr_vec)) {
          if (instr_vec.size() < max_size) queue.push_back(*node);
        }
        ++counters[2];
      }
      instr_vec.pop_back();
      ++counters[1];
    }
    ++counters[0];
  }
  return SearchResult{std::move(map), counters};
}

}  // namespace

std::vector<Instr32> generate_instructions(std::vector<Gate16> gates, std::size_t n) {
  std::vector<Gate16> adjoints;
  adjoints.reserve(gates.size());
  for (Gate16 g : gates) adjoints.push_back(g.adjoint());
  for (Gate16 a : adjoints) {
    if (std::find(gates.begin(), gates.end(), a) == gates.end()) gates.push_back(a);
  }
  std::vector<std::pair<std::size_t, Gate16>> keyed;
  for (Gate16 g : gates) keyed.emplace_back(g.nqargs(), g);
  std::stable_sort(keyed.begin(), keyed.end());

  std::vector<Instr32> instrs;
  for (const auto& [nq, g] : keyed) {
    if (nq == 1) {
      for (std::size_t i = 0; i < n; ++i) instrs.push_back(Instr32{g, QArgs16{{static_cast<std::uint8_t>(i), QArgs16::kEmpty}}});
    } else if (nq == 2) {
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          if (i != j) instrs.push_back(Instr32{g, QArgs16{{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j)}}});
        }
      }
    } else {
      panic("Only 1 and 2 qubit instructions are supported");
    }
  }
  std::stable_sort(instrs.begin(), instrs.end(),
                   [](Instr32 a, Instr32 b) { return a.largest_qubit() < b.largest_qubit(); });
  return instrs;
}

SearchResult RawECCs::search(const Evaluator& evaluator, std::vector<Instr32> instrs, std::size_t max_size) {
  return run_search(evaluator, instrs, max_size, Keying::Optimized);
}

SearchResult RawECCs::search_naive(const Evaluator& evaluator, std::vector<Instr32> instrs,
                                   std::size_t max_size) {
  return run_search(evaluator, instrs, max_size, Keying::Naive);
}

SearchResult RawECCs::generate(const Evaluator& evaluator, std::vector<Gate16> gates, std::size_t max_size) {
  return search(evaluator, generate_instructions(std::move(gates), evaluator.nqubits()), max_size);
}

SearchResult RawECCs::generate_naive(const Evaluator& evaluator, std::vector<Gate16> gates,
                                     std::size_t max_size) {
  return search_naive(evaluator, generate_instructions(std::move(gates), evaluator.nqubits()), max_size);
}

}  // namespace morvane
