// Building a prover from classes, and the rewriting step of its searches.
#include "identity/eccprove.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "identity/form_cache.h"
#include "identity/subcircuit.h"
#include "utils/interrupt.h"
#include "utils/pool.h"
#include "utils/progress_bar.h"
#include "utils/progress_output.h"

namespace morvane {

namespace {

Circ member_circ(const ECCMember& m, Permut32 perm) {
  return Circ::make(InstrList(std::span<const Instr32>(m.first)), perm);
}

// The rule entries of one class (already re-based on its first member):
// each member's canonical form, keyed by its gates alone, with the other
// members in that form's frame (a member's permutation goes into theirs).
using RuleEntries = std::vector<std::pair<Circ, std::vector<Circ>>>;

RuleEntries rule_entries(const ECC& ecc) {
  RuleEntries entries;
  for (const auto& [instrs, perm] : ecc.members) {
    auto [rep, relabelling] = Circ::new_no_perm(InstrList(std::span<const Instr32>(instrs))).representative_with_perm();
    const Permut32 back = perm.inv();
    std::vector<Circ> others;
    for (const ECCMember& other : ecc.members) {
      if (other.first == instrs) continue;
      others.push_back(member_circ(other, back * other.second).permut(relabelling));
    }
    entries.emplace_back(std::move(rep), std::move(others));
  }
  return entries;
}

// The witness identities of a class: the inverse of its first member
// followed by each other member, in canonical form.
void add_witnesses(const ECC& ecc, std::vector<IdentityCirc>& witnesses) {
  const std::vector<ECCMember>& members = ecc.members;
  if (members.size() < 2) return;
  const Circ inv = member_circ(members[0], members[0].second).inverse();
  for (std::size_t j = 1; j < members.size(); ++j) {
    witnesses.push_back((inv + member_circ(members[j], members[j].second)).rotate_representative());
  }
}

// A class re-based and its rule entries, or the failure met on the way.
struct PreparedClass {
  ECC ecc;
  RuleEntries entries;
  std::exception_ptr failure;
};

// How much longer than c1's canonical form a replacement may be: `more`
// gates longer, or at least `fewer` gates shorter (at most one of the two is
// non-zero).
struct LengthSlack {
  std::size_t more = 0;
  std::size_t fewer = 0;

  // The longest replacement admitted; nothing when the form has fewer than
  // `fewer` gates. A sum past the machine word admits every length.
  std::optional<std::size_t> limit(std::size_t form_len) const {
    if (form_len < fewer) return std::nullopt;
    const std::size_t base = form_len - fewer;
    return base + std::min(more, std::numeric_limits<std::size_t>::max() - base);
  }
};

// Rule lists at least this long are worked on by several workers.
constexpr std::size_t kSpreadRules = 16;

// The rewriting step shared by both forms: for every cut of the identity
// into c1 and a remainder whose canonical form of c1 has rules, and every
// rule circuit c within `slack` of that form's length,
// yield(c, the form's inverse, the remainder in the form's frame, out).
template <class R, class Yield>
std::vector<R> apply_rules(const CircMap& rules, const IdentityCirc& identity, LengthSlack slack, const Yield& yield) {
  ProverStats& stats = prover_stats();
  stats.expansions.fetch_add(1, std::memory_order_relaxed);
  std::atomic<std::uint64_t> splits = 0;
  std::vector<R> out = IdentitySubcircuit::par_flat_map_splits<R>(identity, [&](Circ c1, Circ c2, std::vector<R>& out) {
    splits.fetch_add(1, std::memory_order_relaxed);
    const auto& [rep, relabelling] = cached_representative_with_perm(c1);
    const Circ reversed = rep.inverse();
    const Circ remainder = c2.permut(relabelling);
    const auto it = rules.find(rep);
    if (it == rules.end()) return;
    const std::optional<std::size_t> bound = slack.limit(rep.len());
    if (!bound) return;
    const std::vector<Circ>& list = it->second;
    if (list.size() < kSpreadRules) {
      for (const Circ& c : list) {
        if (c.len() <= *bound) yield(c, reversed, remainder, out);
      }
      return;
    }
    // Every replacement costs canonical forms, and a few cuts have most of
    // them (a piece that is itself an identity may become any identity the
    // rules know): idle workers take over some of them.
    std::vector<R> made = par_flat_map_ranges<R>(
        list.size(),
        [&](std::size_t begin, std::size_t end, std::vector<R>& part) {
          for (std::size_t i = begin; i < end; ++i) {
            if (list[i].len() <= *bound) yield(list[i], reversed, remainder, part);
          }
        },
        2);
    for (R& r : made) out.push_back(std::move(r));
  });
  stats.splits.fetch_add(splits.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return out;
}

using TransitionPairs = std::vector<std::pair<IdentityCirc, IdentityCirc>>;

TransitionPairs transition_pairs(const CircMap& rules, const IdentityCirc& identity, LengthSlack slack) {
  using Pair = std::pair<IdentityCirc, IdentityCirc>;
  return apply_rules<Pair>(rules, identity, slack,
                           [](const Circ& c, const Circ& reversed, const Circ& remainder, std::vector<Pair>& out) {
                             IdentityCirc rule = cached_rotate_representative(c + reversed);
                             out.emplace_back((c + remainder).rotate_representative(), std::move(rule));
                           });
}

}  // namespace

ProverStats& prover_stats() {
  static ProverStats stats;
  return stats;
}

IdentityProver IdentityProver::build_from_eccs(ECCs eccs) { return build(eccs.to_list()); }

IdentityProver IdentityProver::build(std::vector<ECC> eccs) {
  IdentityProver prover;
  std::vector<IdentityCirc> witnesses;
  write_progress(2, fmt::format("Building identity prover from {} ECCs\n", eccs.size()));
  {
    ProgressBar bar(eccs.size());
    // The canonical forms of the members are worked out on the pool, a chunk
    // of classes at a time; the classes are then taken in order, as one at a
    // time would take them: the rule table keeps the later list of a key,
    // witnesses may register adjoint gates, and a failure surfaces at its
    // class.
    constexpr std::size_t kChunk = 4096;
    for (std::size_t begin = 0; begin < eccs.size(); begin += kChunk) {
      check_interrupt();
      std::vector<std::size_t> chunk;
      for (std::size_t k = begin; k < std::min(eccs.size(), begin + kChunk); ++k) chunk.push_back(k);
      std::vector<PreparedClass> prepared = par_map(chunk, [&](std::size_t k) {
        PreparedClass p;
        try {
          p.ecc = std::move(eccs[k]).simplify_permute();
          p.entries = rule_entries(p.ecc);
        } catch (...) {
          p.failure = std::current_exception();
        }
        return p;
      });
      for (PreparedClass& p : prepared) {
        bar.inc();
        if (p.failure) std::rethrow_exception(p.failure);
        for (auto& [rep, others] : p.entries) prover.circ_map.insert_or_assign(std::move(rep), std::move(others));
        add_witnesses(p.ecc, witnesses);
      }
    }
    bar.finish();
  }
  // Shorter identities first, so that longer ones can use them.
  std::stable_sort(witnesses.begin(), witnesses.end());
  witnesses.erase(std::unique(witnesses.begin(), witnesses.end()), witnesses.end());
  write_progress(2, "Proving Identities\n");
  ProgressBar bar(witnesses.size());
  for (IdentityCirc& w : witnesses) {
    check_interrupt();
    bar.inc();
    prover.add_identity(std::move(w), kBuildAdditionalSize, kBuildCountLimit);
  }
  bar.finish();
  return prover;
}

std::vector<IdentityCirc> IdentityProver::par_apply_rules(const IdentityCirc& identity,
                                                          std::size_t additional_size) const {
  return apply_rules<IdentityCirc>(
      circ_map, identity, LengthSlack{additional_size, 0},
      [&](const Circ& c, const Circ& reversed, const Circ& remainder, std::vector<IdentityCirc>& out) {
        if (!proved.contains(cached_rotate_representative(c + reversed))) return;
        out.push_back((c + remainder).rotate_representative());
      });
}

TransitionPairs IdentityProver::par_transition_pairs(const IdentityCirc& identity, std::size_t additional_size) const {
  return transition_pairs(circ_map, identity, LengthSlack{additional_size, 0});
}

TransitionPairs IdentityProver::par_transition_pairs_signed(const IdentityCirc& identity,
                                                            std::ptrdiff_t size_slack) const {
  if (size_slack >= 0) {
    return transition_pairs(circ_map, identity, LengthSlack{static_cast<std::size_t>(size_slack), 0});
  }
  // -(size_slack + 1) + 1: the magnitude without overflowing at the most
  // negative value.
  return transition_pairs(circ_map, identity, LengthSlack{0, static_cast<std::size_t>(-(size_slack + 1)) + 1});
}

}  // namespace morvane
