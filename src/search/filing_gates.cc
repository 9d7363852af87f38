/*
 * Keeps each class's front and back gate sets in a 24-byte record, found by position in
 * page-mapped chunks that are mapped on the first write at or past them. When the two sets
 * together exceed five gates, `store` moves them to a list in separate chunks. The record is then
 * marked `kSpilled` and carries the list's index in its first gate's bytes. A spilled class stays
 * spilled, and `add` grows its list in place. `sets` decodes either form into the two spans that
 * `meets` and the accessors read.
 */
#include "search/filing_gates.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace morvane {

namespace {

bool contains(std::span<const Instr32> set, Instr32 g) { return std::ranges::find(set, g) != set.end(); }

bool any_in(const SurfaceGates& gates, std::span<const Instr32> set) {
  return std::ranges::any_of(gates, [&](Instr32 g) { return contains(set, g); });
}

}  // namespace

FilingGates::~FilingGates() {
  // Only the first `spills_` list slots were constructed, in index order, by `store`.
  for (std::uint32_t i = 0; i < spills_; ++i) std::destroy_at(&spilled(i));
}

// Reverses the `bit_cast` in `store`, which wrote the index over the first gate's bytes.
std::uint32_t FilingGates::spill_index(const Record& r) { return std::bit_cast<std::uint32_t>(r.gates[0]); }

std::pair<std::span<const Instr32>, std::span<const Instr32>> FilingGates::sets(std::size_t pos) const {
  // A position past the mapped chunks was never given gates, so both spans are empty.
  if (!has(pos)) return {};
  const Record& r = record(pos);
  if (r.front == kSpilled) {
    const Spilled& s = spilled(spill_index(r));
    return {s.gates.span().first(s.front), s.gates.span().subspan(s.front)};
  }
  const std::span<const Instr32> gates(r.gates);
  return {gates.first(r.front), gates.subspan(r.front, r.back)};
}

bool FilingGates::meets(std::size_t pos, const SurfaceGates& front, const SurfaceGates& back) const {
  const auto [fronts, backs] = sets(pos);
  return any_in(front, fronts) || any_in(back, backs);
}

FilingGates::Record& FilingGates::record_for_update(std::size_t pos) {
  while (!has(pos)) chunks_.emplace_back((std::size_t{1} << kChunkBits) * sizeof(Record));
  return const_cast<Record&>(record(pos));
}

void FilingGates::add(std::size_t pos, const SurfaceGates& front, const SurfaceGates& back) {
  Record& r = record_for_update(pos);
  if (r.front == kSpilled) {
    Spilled& s = spilled(spill_index(r));
    for (Instr32 g : front) {
      // Inserting at `s.front` and then advancing it keeps the front gates contiguous and ahead of
      // the back gates, which shift right.
      if (!contains(s.gates.span().first(s.front), g)) s.gates.insert(s.front++, g);
    }
    for (Instr32 g : back) {
      // Duplicates of back gates are checked only against the back part.
      if (!contains(s.gates.span().subspan(s.front), g)) s.gates.push_back(g);
    }
    return;
  }
  // The record has not spilled, so `store`'s precondition holds; a merge that grows past five
  // gates spills here.
  const auto [fronts, backs] = sets(pos);
  Set f(fronts);
  Set b(backs);
  insert_new_gates(f, front);
  insert_new_gates(b, back);
  store(r, std::move(f), b);
}

void FilingGates::open(std::size_t pos, const SurfaceGates& front, const SurfaceGates& back) {
  Set f;
  Set b;
  insert_new_gates(f, front);
  insert_new_gates(b, back);
  // The record is written without reading it first.
  store(record_for_update(pos), std::move(f), b);
}

void FilingGates::store(Record& r, Set front, const Set& back) {
  // For example, 3 front and 2 back gates fit inline, while 3 and 3 spill.
  if (front.size() + back.size() <= kInline) {
    std::copy(front.begin(), front.end(), r.gates.begin());
    std::copy(back.begin(), back.end(), r.gates.begin() + static_cast<std::ptrdiff_t>(front.size()));
    r.front = static_cast<std::uint16_t>(front.size());
    r.back = static_cast<std::uint16_t>(back.size());
    return;
  }
  // At most one list per class, and the positions of a shard's classes fit
  // in 32 bits.
  const std::uint32_t index = spills_;
  // A new chunk is needed when the index reaches the next multiple of 4096; index 4096 with one
  // chunk maps chunk 1.
  if ((index >> kSpillChunkBits) == spill_chunks_.size()) {
    spill_chunks_.emplace_back((std::size_t{1} << kSpillChunkBits) * sizeof(Spilled));
  }
  Spilled* s = std::construct_at(&spilled(index), Spilled{std::move(front), 0});
  ++spills_;
  // The list's `front` count is set only after construction, because `front` was moved into it.
  s->front = static_cast<std::uint32_t>(s->gates.size());
  for (Instr32 g : back) s->gates.push_back(g);
  r.gates[0] = std::bit_cast<Instr32>(index);
  r.front = kSpilled;
  r.back = 0;
}

}  // namespace morvane
