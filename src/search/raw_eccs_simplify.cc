// Simplification of the raw class map into the flat class store, on the
// worker pool.
//
// Classes are simplified independently and written straight into their
// place in the store's three arrays; beside them only the bucket of every
// class (two bytes) and a few records per piece of the map are allocated.
// The place of a class depends on the class: the store is cut into buckets,
// consecutive stretches of class order bounded by splitters taken from a
// sample of the classes, so that the buckets can be sorted apart, on
// different workers and each within a small stretch of memory. A first pass
// finds the bucket of every class and counts what every piece of the map
// puts into every bucket; a second one simplifies every class again and
// writes it. Within a bucket the classes are laid out in the order of
// `classes()`, which sorting keeps for equal classes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "search/raw_eccs.h"
#include "utils/panic.h"
#include "utils/pool.h"

namespace morvane {

namespace {

// Classes simplified by one task, and tasks between two interrupt checks:
// a round is a few tens of milliseconds on all workers.
constexpr std::size_t kPiece = 16384;
constexpr std::size_t kPiecesPerRound = 32;
// Classes whose member lists are read at once (see `Scratch::gather`).
constexpr std::size_t kBatch = 32;
// Buckets: about this many classes each, so that a bucket's records fit in
// a worker's caches, but no more buckets than this, so that the counts of
// every piece for every bucket stay small beside the store.
constexpr std::size_t kClassesPerBucket = 1024;
constexpr std::size_t kMaxBuckets = 1024;
static_assert(kMaxBuckets <= 0x10000, "bucket numbers are kept in 16 bits");
// Sampled classes per bucket: enough for buckets of even sizes.
constexpr std::size_t kSamplesPerBucket = 16;
// Buckets sorted between two interrupt checks.
constexpr std::size_t kBucketsPerRound = 64;

using ClassIter = decltype(std::ranges::begin(std::declval<const RawECCs&>().shard(0)));

// Consecutive classes of one shard; `class_start` is the position of the
// first in `classes()`.
struct Piece {
  ClassIter first;
  std::size_t count = 0;
  std::size_t class_start = 0;
};

std::vector<Piece> pieces_of(const RawECCs& map) {
  std::vector<Piece> pieces;
  std::size_t position = 0;
  for (std::size_t s = 0; s < RawECCs::kShards; ++s) {
    const auto& shard = map.shard(s);
    for (ClassIter it = shard.begin(); it != shard.end();) {
      const ClassIter first = it;
      const std::ptrdiff_t left = std::ranges::advance(it, static_cast<std::ptrdiff_t>(kPiece), shard.end());
      const std::size_t count = kPiece - static_cast<std::size_t>(left);
      pieces.push_back(Piece{first, count, position});
      position += count;
    }
  }
  return pieces;
}

// One class simplified: its members in canonical form, sorted by member
// order, then renumbered so that the representative uses the qubits 0, 1,
// ... in the order of its own qubit numbers.
class Simplified {
 public:
  ClassView view() const { return ClassView(instrs_.data(), members_.data(), members_.size()); }
  std::span<const MemberSlot> members() const { return members_; }
  std::span<const Instr32> instrs() const { return instrs_; }

  // Simplifies `c`, whose members' instructions, newest first, are at
  // `raw`, member after member, `lens` long each.
  void simplify(const CircuitECC& c, const Instr32* raw, const std::size_t* lens) {
    check(!c.circuits.empty(), "index out of bounds: the len is 0 but the index is 0");
    members_.clear();
    instrs_.clear();
    for (const CircTriple& t : c.circuits) {
      // Canonical form: program order relabelled through front_perm^-1,
      // then the permutation back_perm * front_perm.
      const Permut32 front_inv = t.front_perm.inv();
      const std::size_t len = *lens++;
      // The newest instruction first: read backwards.
      for (const Instr32* i = raw + len; i != raw;) instrs_.push_back((*--i).apply_permutation(front_inv));
      raw += len;
      members_.push_back(MemberSlot{t.back_perm * t.front_perm, static_cast<std::uint32_t>(len)});
    }
    if (members_.size() > 1) sort_members();
    renumber();
  }

 private:
  // Stably, as the members are filed.
  void sort_members() {
    const std::size_t n = members_.size();
    starts_.resize(n);
    std::uint64_t start = 0;
    for (std::size_t k = 0; k < n; ++k) {
      starts_[k] = start;
      start += members_[k].len;
    }
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0U);
    const auto view = [&](std::uint32_t k) {
      return MemberView{{instrs_.data() + starts_[k], members_[k].len}, members_[k].perm};
    };
    std::ranges::stable_sort(order_,
                             [&](std::uint32_t a, std::uint32_t b) { return member_order(view(a), view(b)) < 0; });
    if (std::ranges::is_sorted(order_)) return;
    std::swap(members_, sorted_members_);
    std::swap(instrs_, sorted_instrs_);
    members_.clear();
    instrs_.clear();
    for (std::uint32_t k : order_) {
      members_.push_back(sorted_members_[k]);
      const auto from = sorted_instrs_.begin() + static_cast<std::ptrdiff_t>(starts_[k]);
      instrs_.insert(instrs_.end(), from, from + sorted_members_[k].len);
    }
  }

  void renumber() {
    // Relabelled through a permutation, every qubit is below 8.
    std::uint8_t used = 0;
    for (const Instr32& instr : std::span(instrs_.data(), members_[0].len)) used |= instr.arg_mask();
    std::array<std::uint8_t, 8> qubits{};
    std::size_t nqubits = 0;
    for (std::uint8_t q = 0; q < 8; ++q) {
      if (((used >> q) & 1) != 0) qubits[nqubits++] = q;
    }
    const Permut32 uniform_inv =
        Permut32::from_iter_with_ext(members_[0].perm.len(), std::span(qubits.data(), nqubits));
    const Permut32 uniform = uniform_inv.inv();
    Instr32* instr = instrs_.data();
    for (MemberSlot& m : members_) {
      for (Instr32& i : std::span(instr, m.len)) i = i.apply_permutation(uniform);
      instr += m.len;
      m.perm = uniform * m.perm * uniform_inv;
    }
  }

  std::vector<MemberSlot> members_;
  std::vector<Instr32> instrs_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint32_t> order_;
  std::vector<MemberSlot> sorted_members_;
  std::vector<Instr32> sorted_instrs_;
};

// What a task needs to simplify classes one after another, allocated once.
class Scratch {
 public:
  // Starts at the first of `count` consecutive classes.
  void start(ClassIter first, std::size_t count) {
    it_ = first;
    left_ = count;
    batch_left_ = 0;
  }

  // The next class simplified; `left()` must be positive. The member lists
  // of a batch of classes are read first, all at once (see `gather`).
  const Simplified& next() {
    if (batch_left_ == 0) gather();
    const auto& [key, c] = *it_;
    simplified_.simplify(c, raw_, lens_);
    for (std::size_t k = 0; k < c.circuits.size(); ++k) raw_ += *lens_++;
    ++it_;
    --left_;
    --batch_left_;
    return simplified_;
  }
  std::size_t left() const { return left_; }

 private:
  void gather() {
    batch_left_ = std::min(kBatch, left_);
    nodes_.clear();
    ClassIter it = it_;
    for (std::size_t k = 0; k < batch_left_; ++k, ++it) {
      const auto& [key, c] = *it;
      for (const CircTriple& t : c.circuits) nodes_.push_back(t.circ.node());
    }
    // Nearly every node is a cache miss. Walking the lists one after
    // another would wait for each miss in turn, so they are walked side by
    // side, a node of each list still going in turn, and the misses
    // overlap: first for the lengths, then, through nodes now in the
    // caches, for the instructions.
    const std::size_t n = nodes_.size();
    lens_buffer_.assign(n, 0);
    cursors_.clear();
    for (std::size_t m = 0; m < n; ++m) {
      if (nodes_[m] != nullptr) cursors_.push_back({nodes_[m], m});
    }
    while (!cursors_.empty()) {
      for (std::size_t j = 0; j < cursors_.size();) {
        auto& [node, m] = cursors_[j];
        ++lens_buffer_[m];
        node = node->tail.node();
        if (node != nullptr) {
          ++j;
        } else {
          cursors_[j] = cursors_.back();
          cursors_.pop_back();
        }
      }
    }
    std::size_t total = 0;
    for (std::size_t len : lens_buffer_) total += len;
    raw_buffer_.resize(total);
    Instr32* out = raw_buffer_.data();
    for (const AliasCons<Instr32>* head : nodes_) {
      for (const auto* node = head; node != nullptr; node = node->tail.node()) *out++ = node->head;
    }
    raw_ = raw_buffer_.data();
    lens_ = lens_buffer_.data();
  }

  ClassIter it_;
  std::size_t left_ = 0;
  std::size_t batch_left_ = 0;
  std::vector<const AliasCons<Instr32>*> nodes_;
  std::vector<std::pair<const AliasCons<Instr32>*, std::size_t>> cursors_;
  std::vector<Instr32> raw_buffer_;
  std::vector<std::size_t> lens_buffer_;
  const Instr32* raw_ = nullptr;
  const std::size_t* lens_ = nullptr;
  Simplified simplified_;
};

// The classes that bound the buckets, in class order, each with its
// position in `classes()`: bucket b holds the classes after splitter b - 1
// up to splitter b, ties going by position.
struct Splitters {
  ECCs classes;
  std::vector<std::size_t> positions;

  std::size_t buckets() const { return positions.size() + 1; }
  std::size_t bucket_of(ClassView c, std::size_t position) const {
    std::size_t lo = 0;
    std::size_t hi = positions.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const auto order = classes[mid] <=> c;
      if (order < 0 || (order == 0 && positions[mid] < position)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
};

// Splitters from every `stride`-th class, cutting the map into about
// `buckets` buckets of even size.
Splitters splitters_of(const std::vector<Piece>& pieces, std::size_t nqubits, std::size_t buckets,
                       std::size_t stride) {
  std::vector<std::vector<std::pair<ECC, std::size_t>>> parts(pieces.size());
  par_for_rounds(pieces.size(), kPiecesPerRound, [&](std::size_t p) {
    const Piece& piece = pieces[p];
    Scratch scratch;
    // The first class of the piece at a multiple of the stride.
    std::size_t k = (stride - piece.class_start % stride) % stride;
    if (k >= piece.count) return;
    ClassIter it = piece.first;
    std::ranges::advance(it, static_cast<std::ptrdiff_t>(k));
    for (; k < piece.count; k += stride) {
      scratch.start(it, 1);
      try {
        parts[p].emplace_back(scratch.next().view().to_ecc(), piece.class_start + k);
      } catch (const Panic&) {
        // A class that cannot be simplified is no splitter; the first pass
        // reports the first such class in order.
      }
      if (piece.count - k > stride) std::ranges::advance(it, static_cast<std::ptrdiff_t>(stride));
    }
  });
  std::vector<std::pair<ECC, std::size_t>> sample;
  for (auto& part : parts) std::ranges::move(part, std::back_inserter(sample));
  std::ranges::sort(sample);
  std::vector<ECC> classes;
  Splitters out;
  buckets = std::min(buckets, sample.size());
  for (std::size_t b = 1; b < buckets; ++b) {
    auto& [ecc, position] = sample[b * sample.size() / buckets];
    classes.push_back(std::move(ecc));
    out.positions.push_back(position);
  }
  out.classes = ECCs(classes, nqubits);
  return out;
}

// What a piece puts into a bucket: counts after the first pass, then where
// they go in the store.
struct Counts {
  std::uint32_t classes = 0;
  std::uint32_t members = 0;
  std::uint64_t instrs = 0;
};

}  // namespace

ECCs RawECCs::simplify() const {
  const std::vector<Piece> pieces = pieces_of(*this);
  const std::size_t nclasses = size();
  const std::size_t nbuckets = std::clamp<std::size_t>(nclasses / kClassesPerBucket, 1, kMaxBuckets);
  const Splitters splitters =
      nbuckets == 1 ? Splitters{ECCs(nqubits_), {}}
                    : splitters_of(pieces, nqubits_, nbuckets,
                                   std::max<std::size_t>(1, nclasses / (nbuckets * kSamplesPerBucket)));
  const std::size_t nb = splitters.buckets();
  // Row p: what piece p puts into each bucket. The bucket of every class
  // is kept for the second pass, in the order of `classes()`.
  std::vector<Counts> table(pieces.size() * nb);
  std::vector<std::uint16_t> buckets(nclasses);
  const auto each_class = [&](std::size_t p, const auto& f) {
    const Piece& piece = pieces[p];
    Scratch scratch;
    scratch.start(piece.first, piece.count);
    for (std::size_t position = piece.class_start; scratch.left() != 0; ++position) f(position, scratch.next());
  };
  par_for_rounds(pieces.size(), kPiecesPerRound, [&](std::size_t p) {
    each_class(p, [&](std::size_t position, const Simplified& c) {
      const std::size_t b = splitters.bucket_of(c.view(), position);
      buckets[position] = static_cast<std::uint16_t>(b);
      Counts& n = table[p * nb + b];
      member_position(std::uint64_t{n.members} + c.members().size());
      ++n.classes;
      n.members += static_cast<std::uint32_t>(c.members().size());
      n.instrs += c.instrs().size();
    });
  });

  // Bucket after bucket, piece after piece.
  std::vector<std::size_t> bucket_starts(nb + 1);
  std::uint64_t nmembers = 0;
  std::uint64_t ninstrs = 0;
  std::size_t nplaced = 0;
  for (std::size_t b = 0; b < nb; ++b) {
    bucket_starts[b] = nplaced;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      Counts& n = table[p * nb + b];
      const Counts piece = n;
      n = Counts{static_cast<std::uint32_t>(nplaced), static_cast<std::uint32_t>(nmembers), ninstrs};
      nplaced += piece.classes;
      nmembers += piece.members;
      ninstrs += piece.instrs;
    }
  }
  bucket_starts[nb] = nplaced;
  // Every class has a member, so the class positions fit as well.
  member_position(nmembers);

  std::vector<ClassSlot> classes;
  std::vector<MemberSlot> members;
  std::vector<Instr32> instrs;
  // Allocating the arrays is mostly touching their pages for the first
  // time: the three do it at once.
  par_invoke([&] { classes.resize(nclasses); }, [&] { members.resize(nmembers); },
             [&] { instrs.resize(ninstrs); });
  par_for_rounds(pieces.size(), kPiecesPerRound, [&](std::size_t p) {
    each_class(p, [&](std::size_t position, const Simplified& c) {
      Counts& at = table[p * nb + buckets[position]];
      classes[at.classes++] = ClassSlot{at.instrs, at.members, static_cast<std::uint32_t>(c.members().size())};
      std::ranges::copy(c.members(), members.begin() + at.members);
      std::ranges::copy(c.instrs(), instrs.begin() + static_cast<std::ptrdiff_t>(at.instrs));
      at.members += static_cast<std::uint32_t>(c.members().size());
      at.instrs += c.instrs().size();
    });
  });

  const auto view = [&](const ClassSlot& c) {
    return ClassView(instrs.data() + c.instr_start, members.data() + c.member_start, c.member_count);
  };
  par_for_rounds(nb, kBucketsPerRound, [&](std::size_t b) {
    const auto first = classes.begin() + static_cast<std::ptrdiff_t>(bucket_starts[b]);
    const auto last = classes.begin() + static_cast<std::ptrdiff_t>(bucket_starts[b + 1]);
    std::sort(first, last, [&](const ClassSlot& x, const ClassSlot& y) {
      const auto order = view(x) <=> view(y);
      return order < 0 || (order == 0 && x.member_start < y.member_start);
    });
  });
  return ECCs(nqubits_, std::move(classes), std::move(members), std::move(instrs));
}

}  // namespace morvane
