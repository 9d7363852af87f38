// The breadth-first search over circuits and the generation of its
// instruction list from a gate set.
//
// The sequential search takes the oldest queued circuit, keys each of its
// one-instruction extensions and files them at once. Keying is most of the
// work and depends only on the circuit, never on the map, so this search
// keys the extensions of a whole round of queued circuits on the worker
// pool first. Filing a circuit reads and changes only the class under its
// key, so the round is then filed on the pool too, one shard of keys per
// task, each shard in the sequential order. Last, the calling thread walks
// the round in the sequential order, popping the queue, counting, printing
// and queueing as the sequential search would. A failure met while keying
// is kept with its candidate: nothing from it on is filed, and it is raised
// when the walk reaches it, so that a failing search also ends as the
// sequential one does.
#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "search/prepared_gates.h"
#include "search/keying_scratch.h"
#include "search/raw_eccs.h"
#include "utils/fmt_join.h"
#include "utils/interrupt.h"
#include "utils/panic.h"
#include "utils/pool.h"
#include "utils/progress_output.h"

namespace morvane {

namespace {

// Candidates keyed per round when the caller does not say: enough to keep
// every worker busy, few enough that a round's keys stay in the caches and
// that a round ends well within a second, between whose rounds an
// interrupt is answered.
constexpr std::size_t kRoundCandidates = 16384;

// How many placements' classes filing fetches at once.
constexpr std::size_t kWarm = 16;

enum class Keying { Optimized, Naive };

// The key of one candidate circuit and its tied pairs (the naive search
// files with identities and leaves the pairs empty), with its surface gates
// as scanned, which filing relabels per pair.
struct CandidateKey {
  std::uint64_t key = 0;
  PermPairs perms;
  SurfaceGates front;
  SurfaceGates back;
};

// How far keying the extensions of one queued circuit got: `done`
// candidates are keyed, and `error` holds the failure of the next one.
struct ExpansionOutcome {
  std::size_t done = 0;
  std::exception_ptr error;
  // The instruction count of the expanded circuit.
  std::size_t length = 0;
};

// Keys every one-instruction extension of `circ`, in `instrs` order, into
// `out`. The extension's forward run is its parent's run followed by one
// instruction: the same arithmetic in the same order as a run from scratch.
void key_extensions(const Evaluator& evaluator, const PreparedGates& gates, Keying keying,
                    AliasList<Instr32> circ, std::span<const Instr32> instrs, CandidateKey* out,
                    ExpansionOutcome& outcome) {
  KeyingScratch& s = KeyingScratch::local(evaluator.nqubits());
  s.circuit.clear();
  for (const Instr32& i : circ) s.circuit.push_back(i);
  std::reverse(s.circuit.begin(), s.circuit.end());
  outcome.length = s.circuit.size();
  // The naive key runs the circuit itself forward from the backtrack state.
  copy_amplitudes(keying == Keying::Optimized ? evaluator.initial_state() : evaluator.backtrack_state(),
                  s.parent);
  for (const Instr32& i : s.circuit) gates.apply(s.parent, i);
  for (const Instr32& x : instrs) {
    CandidateKey& result = out[outcome.done];
    s.circuit.push_back(x);
    result.front = circuit_get_surface_gates(s.circuit);
    result.back = circuit_get_surface_gates(s.circuit | std::views::reverse);
    s.circuit.pop_back();
    copy_amplitudes(s.parent, s.forward);
    gates.apply(s.forward, x);
    s.forward.normalize_arg();
    if (keying == Keying::Naive) {
      result.key = s.forward.hash_value();
    } else {
      evaluator.key_from_forward(
          s.forward,
          [&](StateVec& state) {
            gates.apply_adjoint(state, x);
            for (auto it = s.circuit.rbegin(); it != s.circuit.rend(); ++it) gates.apply_adjoint(state, *it);
          },
          s.back, s.best, result.perms);
      result.key = s.best.hash_value();
    }
    ++outcome.done;
  }
}

// One filing of a candidate: its candidate index and which of its pairs.
struct Placement {
  std::uint32_t candidate;
  std::uint32_t pair;
};

class BreadthFirstSearch {
 public:
  BreadthFirstSearch(const Evaluator& evaluator, const std::vector<Instr32>& instrs, std::size_t max_size,
                     Keying keying, const SearchOptions& options)
      : evaluator_(evaluator),
        instrs_(instrs),
        max_size_(max_size),
        keying_(keying),
        options_(options),
        map_(evaluator),
        id_(Permut32::identity(evaluator.nqubits())) {
    // The map owns every node from the moment it is made, so that a search
    // that ends in a fatal assertion frees them too.
    map_.set_drop(true);
    queue_.push_back(AliasList<Instr32>());
  }

  SearchResult run() && {
    expand_first();
    if (!queue_.empty()) expand_rest();
    map_.end_filing();
    return SearchResult{std::move(map_), counters_};
  }

 private:
  // The empty circuit's expansion, keyed and filed one candidate at a time
  // on the calling thread exactly as the sequential search does: it meets
  // every instruction of the list first, so it registers any new adjoint in
  // the sequential order and fails where the sequential search fails. After
  // it the gate table is only read.
  void expand_first() {
    const AliasList<Instr32> circ = queue_.front();
    queue_.pop_front();
    progress(circ);
    std::vector<Instr32> instr_vec;
    for (const Instr32& x : instrs_) {
      instr_vec.assign(1, x);
      if (keying_ == Keying::Optimized) {
        const Evaluation e = evaluator_.evaluate_multiple(instr_vec);
        const std::uint64_t key = e.true_back_state.hash_value();
        for (const PermPair& pair : e.perms) place(map_.add_entry(key, pair.front, pair.back, circ, instr_vec), 1);
      } else {
        StateVec s = evaluator_.backtrack_state().clone();
        s.apply(x);
        s.normalize_arg();
        place(map_.add_entry(s.hash_value(), id_, id_, circ, instr_vec), 1);
      }
      ++counters_[1];
    }
    ++counters_[0];
  }

  // Every later expansion, a round of queued circuits at a time: their
  // candidates are keyed in parallel, then filed in parallel shard by
  // shard, each shard in the sequential order of its own placements (a
  // filing reads and changes only the class under its key), and finally
  // the queue, the counters and the progress lines are brought forward in
  // the sequential order.
  //
  // An interrupt is taken before each round: the search then ends with the
  // map it built so far released (it holds every node it made) and nothing
  // returned; the round's copies of queued nodes hold nothing.
  void expand_rest() {
    const PreparedGates gates(instrs_, keying_ == Keying::Optimized);
    const std::size_t m = instrs_.size();
    // The first expansion queued a circuit, so there is an instruction.
    const std::size_t limit = options_.batch != 0 ? options_.batch : std::max<std::size_t>(1, kRoundCandidates / m);
    while (!queue_.empty()) {
      check_interrupt();
      // These circuits are queued already, and keying them reads neither
      // the map nor the queue.
      const std::size_t count = std::min(limit, queue_.size());
      round_.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
      keys_.resize(count * m);
      outcomes_.assign(count, ExpansionOutcome{});
      par_for_each(round_, [&](const AliasList<Instr32>& circ) {
        const std::size_t i = static_cast<std::size_t>(&circ - round_.data());
        try {
          key_extensions(evaluator_, gates, keying_, circ, instrs_, keys_.data() + i * m, outcomes_[i]);
        } catch (...) {
          outcomes_[i].error = std::current_exception();
        }
      });
      // Nothing at or after the first failure is filed.
      std::size_t keyed = count * m;
      for (std::size_t i = 0; i < count; ++i) {
        if (outcomes_[i].error) {
          keyed = i * m + outcomes_[i].done;
          break;
        }
      }
      file_round(keyed);
      for (std::size_t i = 0; i < count; ++i) {
        const AliasList<Instr32> circ = queue_.front();
        queue_.pop_front();
        progress(circ);
        const std::size_t size = outcomes_[i].length + 1;
        for (std::size_t j = 0; j < m; ++j) {
          const std::size_t c = i * m + j;
          if (c == keyed) std::rethrow_exception(outcomes_[i].error);
          for (std::size_t p = first_placement_[c]; p < first_placement_[c + 1]; ++p) place(opened_[p], size);
          ++counters_[1];
        }
        ++counters_[0];
      }
    }
  }

  // Files the placements of the first `keyed` candidates of the round,
  // shard by shard in parallel, and notes for each the node it opened.
  void file_round(std::size_t keyed) {
    placements_.clear();
    first_placement_.assign(keyed + 1, 0);
    for (std::size_t c = 0; c < keyed; ++c) {
      first_placement_[c] = placements_.size();
      const std::size_t pairs = keying_ == Keying::Optimized ? keys_[c].perms.size() : 1;
      for (std::size_t p = 0; p < pairs; ++p) {
        placements_.push_back(Placement{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(p)});
      }
    }
    first_placement_[keyed] = placements_.size();
    // Each shard's placements, in order: a counting sort by shard.
    shard_start_.assign(RawECCs::kShards + 1, 0);
    for (const Placement& pl : placements_) ++shard_start_[RawECCs::shard_of(keys_[pl.candidate].key) + 1];
    for (std::size_t k = 0; k < RawECCs::kShards; ++k) shard_start_[k + 1] += shard_start_[k];
    by_shard_.resize(placements_.size());
    shard_fill_.assign(shard_start_.begin(), shard_start_.end() - 1);
    for (std::size_t p = 0; p < placements_.size(); ++p) {
      by_shard_[shard_fill_[RawECCs::shard_of(keys_[placements_[p].candidate].key)]++] = static_cast<std::uint32_t>(p);
    }
    opened_.assign(placements_.size(), std::nullopt);
    const std::size_t m = instrs_.size();
    par_for_ordered(0, RawECCs::kShards, [&](std::size_t k) {
      const std::size_t end = shard_start_[k + 1];
      std::array<std::uint64_t, kWarm> ahead;
      for (std::size_t s = shard_start_[k]; s < end; ++s) {
        // Nearly every lookup misses the caches: every kWarm placements,
        // the classes of the next kWarm are fetched together.
        if ((s - shard_start_[k]) % kWarm == 0) {
          const std::size_t n = std::min(kWarm, end - s);
          for (std::size_t j = 0; j < n; ++j) ahead[j] = keys_[placements_[by_shard_[s + j]].candidate].key;
          map_.warm(k, std::span(ahead.data(), n));
        }
        const std::size_t p = by_shard_[s];
        const Placement pl = placements_[p];
        const CandidateKey& cand = keys_[pl.candidate];
        const std::size_t i = pl.candidate / m;
        const PermPair pair = keying_ == Keying::Optimized ? cand.perms[pl.pair] : PermPair{id_, id_};
        opened_[p] =
            map_.add_entry(cand.key, pair.front, pair.back, round_[i], instrs_[pl.candidate % m], cand.front, cand.back);
      }
    });
  }

  // Queues the node of a circuit of `size` instructions that opened a
  // class, unless it is as long as circuits may grow; counts the placement.
  void place(const std::optional<AliasList<Instr32>>& node, std::size_t size) {
    if (node) {
      ++classes_;
      if (size < max_size_) queue_.push_back(*node);
    }
    ++counters_[2];
  }

  // Writes the progress line when an expansion of `circ` is due for one;
  // `circ` has just left the queue.
  void progress(AliasList<Instr32> circ) {
    if (counters_[0] % 400 != 0) return;
    std::vector<Instr32> instrs = circ.to_vec();
    std::reverse(instrs.begin(), instrs.end());
    write_progress(options_.progress_fd,
                   fmt::format("#{} Exploring {} ({} queued, {} ECCs, {} circs, {} circs perm)\n", counters_[0],
                               fjoin(instrs, " "), queue_.size(), classes_, counters_[1], counters_[2]));
  }

  const Evaluator& evaluator_;
  const std::vector<Instr32>& instrs_;
  const std::size_t max_size_;
  const Keying keying_;
  const SearchOptions& options_;
  RawECCs map_;
  const Permut32 id_;
  std::deque<AliasList<Instr32>> queue_;
  SearchCounters counters_{0, 0, 0};
  // The classes the map holds at this point of the sequential order (a
  // round's filing runs ahead of it).
  std::size_t classes_ = 1;

  // The current round: its queued circuits, their candidates' keys, how far
  // keying got per circuit, the placements in sequential order with the
  // first placement of every candidate, the placements grouped by shard,
  // and the node each placement opened.
  std::vector<AliasList<Instr32>> round_;
  std::vector<CandidateKey> keys_;
  std::vector<ExpansionOutcome> outcomes_;
  std::vector<Placement> placements_;
  std::vector<std::size_t> first_placement_;
  std::vector<std::size_t> shard_start_;
  std::vector<std::size_t> shard_fill_;
  std::vector<std::uint32_t> by_shard_;
  std::vector<std::optional<AliasList<Instr32>>> opened_;
};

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
  const auto q = [](std::size_t i) { return static_cast<std::uint8_t>(i); };
  for (const auto& [nq, g] : keyed) {
    if (nq == 1) {
      for (std::size_t i = 0; i < n; ++i) instrs.push_back(Instr32{g, QArgs16{{q(i), QArgs16::kEmpty}}});
    } else if (nq == 2) {
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          if (i != j) instrs.push_back(Instr32{g, QArgs16{{q(i), q(j)}}});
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

SearchResult RawECCs::search(const Evaluator& evaluator, std::vector<Instr32> instrs, std::size_t max_size,
                             const SearchOptions& options) {
  return BreadthFirstSearch(evaluator, instrs, max_size, Keying::Optimized, options).run();
}

SearchResult RawECCs::search_naive(const Evaluator& evaluator, std::vector<Instr32> instrs,
                                   std::size_t max_size, const SearchOptions& options) {
  return BreadthFirstSearch(evaluator, instrs, max_size, Keying::Naive, options).run();
}

SearchResult RawECCs::generate(const Evaluator& evaluator, std::vector<Gate16> gates, std::size_t max_size,
                               const SearchOptions& options) {
  return search(evaluator, generate_instructions(std::move(gates), evaluator.nqubits()), max_size, options);
}

SearchResult RawECCs::generate_naive(const Evaluator& evaluator, std::vector<Gate16> gates,
                                     std::size_t max_size, const SearchOptions& options) {
  return search_naive(evaluator, generate_instructions(std::move(gates), evaluator.nqubits()), max_size,
                      options);
}

}  // namespace morvane
