#pragma once
// Export of classes in the ECC JSON format of the Quartz circuit optimizer.
//
// The format knows plain gate lists only, so permutations become swap gates;
// since the members of a class carry different permutations, a class is
// exported once per distinct permutation ("frame"), re-based each time so
// that the permutation of the member that opens the frame becomes the
// identity.
//
// The document is [[[0], [0]], {"{class index:x}_{frame}": frame, ...}] over
// the classes of two or more members, the keys in the order of their bytes,
// written compactly. It is written as text class by class, without a
// document tree: chunks of classes are turned into text on the worker pool
// and written in key order.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "circ/gate.h"
#include "circ/instr.h"
#include "search/ecc.h"

namespace morvane {

// The frames of one class, materialised: in frame f, member m is its
// instructions followed by the swaps of its permutation re-based on the
// member that opens the frame. Kept flat and refilled class after class, so
// that a pass over millions of classes allocates next to nothing.
class SwapFrames {
 public:
  std::size_t size() const { return nframes_; }
  std::size_t members() const { return nmembers_; }
  std::span<const Instr32> circuit(std::size_t frame, std::size_t member) const;

 private:
  friend void generate_ecc_with_swap(ClassView ecc, SwapFrames& frames);
  std::vector<Instr32> instrs_;
  // End of each circuit in `instrs_`, frame after frame.
  std::vector<std::size_t> ends_;
  std::size_t nframes_ = 0;
  std::size_t nmembers_ = 0;
  std::vector<bool> covered_;
};

// Fills `frames` with the frames of one class, in the order in which their
// permutations first occur among the members. Fatal, as the permutation
// operations are, for permutations of differing or impossible lengths.
void generate_ecc_with_swap(ClassView ecc, SwapFrames& frames);

// Gate display names as JSON strings, quoted and escaped as the JSON writer
// escapes them, for the handles below `count` (a handle no gate has is
// fatal). A name that is not UTF-8 has no JSON form: it keeps the writer's
// error instead.
class QuartzNames {
 public:
  explicit QuartzNames(std::size_t count);

  std::size_t size() const { return texts_.size(); }
  bool ok(Gate16 g) const { return ok_[g.id]; }
  bool all_ok() const { return all_ok_; }
  // The JSON string, or the error when !ok(g).
  const std::string& text(Gate16 g) const { return texts_[g.id]; }

 private:
  std::vector<std::string> texts_;
  std::vector<bool> ok_;
  bool all_ok_ = true;
};

// One frame as a JSON array of circuits, appended to `out`: each circuit
// [[qubits, gates], [[name, [Q.., ...], [Q.., ...]], ...]] where qubits is
// 1 + the largest qubit used. Every gate must have its JSON name.
void ecc_to_json(const SwapFrames& frames, std::size_t frame, const QuartzNames& names, std::string& out);

// Calls f(n) for every class index n below `count` in the byte order of the
// keys "{n:x}_{frame}": the keys of one class follow one another there.
template <class F>
void for_each_in_key_order(std::size_t count, const F& f);

// How the writing is cut up: classes turned into text by one task, and
// tasks per round. The interrupt check comes between rounds.
struct QuartzPieces {
  std::size_t classes_per_chunk = 256;
  std::size_t chunks_per_round = 64;
};

void write_quartz_file(const ECCs& eccs, const std::string& path, const QuartzPieces& pieces);

template <class F>
void for_each_in_key_order(std::size_t count, const F& f) {
  // In byte order, a key's hexadecimal digits 0-9 sort before the '_' that
  // ends them and the letters a-f after it. So below a number n come first
  // the numbers whose digits continue n's with 0-9, then n, then those that
  // continue with a-f. 0 has no such continuations.
  const auto visit = [&](const auto& self, std::size_t n) -> void {
    if (n >= (count + 15) / 16) {
      f(n);  // no continuation is below count
      return;
    }
    for (std::size_t d = 0; d < 16; ++d) {
      if (d == 10) f(n);
      const std::size_t next = n * 16 + d;
      if (next < count) self(self, next);
    }
  };
  if (count == 0) return;
  f(0);
  for (std::size_t d = 1; d < 16 && d < count; ++d) visit(visit, d);
}

}  // namespace morvane
