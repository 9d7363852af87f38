#pragma once
// The finished result of the search: equivalence classes of circuits as
// plain values that leave the search machinery behind. They are compared,
// printed, checked, stored as ECC files and exported as Quartz JSON.
//
// Classes made by simplification have at least one member, a shortest
// representative first, and permutations of one length. Classes loaded from
// a file are taken as stored, so every operation here also copes with a
// class without members, permutations of differing or impossible lengths
// and qubits of 8 or more: each ends in a fatal assertion, never in an
// access out of bounds.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"

namespace morvane {

// A circuit with a trailing qubit relabelling: instructions in program
// order, then the permutation.
using ECCMember = std::pair<std::vector<Instr32>, Permut32>;

// Member order, by which simplification sorts the members of one class:
// fewer instructions first, then the first differing instruction, then the
// permutation word.
std::strong_ordering member_order(const ECCMember& a, const ECCMember& b);
inline bool member_less(const ECCMember& a, const ECCMember& b) { return member_order(a, b) < 0; }

// One equivalence class: the members implement the same unitary up to
// global phase once re-based on the first member, the representative.
struct ECC {
  std::vector<ECCMember> members;

  ECC() = default;
  explicit ECC(std::vector<ECCMember> members) : members(std::move(members)) {}

  std::size_t size() const { return members.size(); }
  // Position 0 is the representative; a position past the end is fatal.
  const ECCMember& operator[](std::size_t i) const;

  // The inverse of the representative's permutation: re-basing a member
  // (m, p) on the representative turns p into unit() * p.
  Permut32 unit() const;
  // Every member re-based on the representative; instructions unchanged.
  ECC simplify_permute() &&;
  // Every member's instructions followed by the swaps of its re-based
  // permutation, in stored order.
  std::vector<std::vector<Instr32>> circuits() const;

  // "ECC {\n", one "\t{circuit},\n" per materialised member, "}".
  std::string to_string() const;

  friend bool operator==(const ECC&, const ECC&) = default;
  // Class order: member by member, each member by its instruction list
  // (element by element, a proper prefix first) and then its permutation
  // word; a proper prefix of members first. Unlike member order, length
  // does not come first.
  friend std::strong_ordering operator<=>(const ECC& a, const ECC& b) {
    return a.members <=> b.members;
  }
};

// Records of the flat class store (`ECCs`). A class: where its
// instructions and its members start, and how many members it has. A
// member: its permutation and its instruction count.
struct ClassSlot {
  std::uint64_t instr_start = 0;
  std::uint32_t member_start = 0;
  std::uint32_t member_count = 0;
};
struct MemberSlot {
  Permut32 perm;
  std::uint32_t len = 0;
};

// `n` as a position or count in a store's records, which keep them in 32
// bits: no store that fits in memory comes near. Fatal "ECCs hold at most
// 4294967295 members" beyond.
std::uint32_t member_position(std::uint64_t n);

// A member of a stored class, seen in place.
struct MemberView {
  std::span<const Instr32> instrs;
  Permut32 perm;

  ECCMember to_member() const { return {std::vector<Instr32>(instrs.begin(), instrs.end()), perm}; }
};

// Member order, as `member_order`.
std::strong_ordering member_order(MemberView a, MemberView b);

// A class of an `ECCs`, seen in place: its members follow one another, and
// so do their instructions. Valid while the store is neither changed nor
// released.
class ClassView {
 public:
  class Iterator {
   public:
    using value_type = MemberView;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    MemberView operator*() const { return {{instr_, member_->len}, member_->perm}; }
    Iterator& operator++() {
      instr_ += member_->len;
      ++member_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.member_ == b.member_; }

   private:
    friend class ClassView;
    Iterator(const Instr32* instr, const MemberSlot* member) : instr_(instr), member_(member) {}
    const Instr32* instr_ = nullptr;
    const MemberSlot* member_ = nullptr;
  };

  // The class of the `nmembers` records at `members`, whose instructions
  // follow one another from `instrs`.
  ClassView(const Instr32* instrs, const MemberSlot* members, std::size_t nmembers)
      : instrs_(instrs), members_(members), nmembers_(nmembers) {}

  std::size_t size() const { return nmembers_; }
  bool empty() const { return nmembers_ == 0; }
  Iterator begin() const { return {instrs_, members_}; }
  Iterator end() const { return {nullptr, members_ + nmembers_}; }
  // The representative; fatal "ECC has no members" for a class without
  // members.
  MemberView front() const;

  ECC to_ecc() const;

  // Class order, as ECC's.
  friend std::strong_ordering operator<=>(const ClassView& a, const ClassView& b);
  friend bool operator==(const ClassView& a, const ClassView& b) { return (a <=> b) == 0; }

 private:
  const Instr32* instrs_ = nullptr;
  const MemberSlot* members_ = nullptr;
  std::size_t nmembers_ = 0;
};

// Every class found for one qubit count, in one flat store: there are
// millions of classes of a few short members each, so a class costs three
// records in three arrays and no allocation of its own.
//
// The classes are `ClassSlot`s in class order; the members of a class are
// consecutive `MemberSlot`s, and the instructions of a class are
// consecutive in `instrs`, member after member. Classes need not be stored
// in the order of their members, so a store can be sorted by moving its
// class records alone.
class ECCs {
 public:
  ECCs() = default;
  explicit ECCs(std::size_t nqubits) : nqubits_(nqubits) {}
  ECCs(const std::vector<ECC>& eccs, std::size_t nqubits);
  // A store from its three arrays, for code that fills them in parallel.
  // Fatal "Inconsistent ECC store" when a class reaches past the members
  // or instructions given.
  ECCs(std::size_t nqubits, std::vector<ClassSlot> classes, std::vector<MemberSlot> members,
       std::vector<Instr32> instrs);

  std::size_t nqubits() const { return nqubits_; }
  std::size_t size() const { return classes_.size(); }
  bool empty() const { return classes_.empty(); }

  // Class i, i < size().
  ClassView operator[](std::size_t i) const {
    const ClassSlot& c = classes_[i];
    return ClassView(instrs_.data() + c.instr_start, members_.data() + c.member_start, c.member_count);
  }
  // A copy of class i; fatal "index out of bounds: the len is {} but the
  // index is {}" past the end.
  ECC at(std::size_t i) const;

  class Iterator {
   public:
    using value_type = ClassView;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    ClassView operator*() const { return (*eccs_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    friend class ECCs;
    Iterator(const ECCs* eccs, std::size_t i) : eccs_(eccs), i_(i) {}
    const ECCs* eccs_ = nullptr;
    std::size_t i_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Appends a copy of a class.
  void push_back(const ECC& ecc);

  std::span<const ClassSlot> class_slots() const { return classes_; }
  std::span<const MemberSlot> member_slots() const { return members_; }
  std::span<const Instr32> instrs() const { return instrs_; }

  // Copies of the classes whose members do not all give the same state, up
  // to global phase, on one random state of `nqubits` qubits, in order.
  // Fatal when the qubit count exceeds 8 (no permutation describes more) or
  // when an instruction does not fit the state; of several such classes,
  // the first is reported. The classes are checked on the worker pool, with
  // an interrupt check (`check_interrupt`) before every round of them.
  std::vector<ECC> check() const;
  // A copy without the classes of fewer than two members, laid out in
  // order; copied on the worker pool, with interrupt checks between rounds.
  ECCs filter_single() const;
  // Copies of all classes, with interrupt checks between rounds of them.
  std::vector<ECC> to_list() const;

  // ECC file. Writing: IoError "Failed to create file: {}", ValueError
  // "Failed to write postcard data: {}". Reading: IoError "Failed to open
  // file: {}", ValueError "Failed to read postcard data: {}", and the fatal
  // "Failed to deserialize Gate16 from {}" for an unknown gate name.
  void dump_postcard(const std::string& path) const;
  static ECCs from_postcard(const std::string& path);

  // Quartz's ECC JSON (quartz.h). IoError "Failed to create file: {}",
  // ValueError "Failed to write JSON: {}".
  void dump_quartz(const std::string& path) const;

  // The texts of the classes with at least two members, joined by " & ".
  std::string to_string() const;

  // Equal qubit counts and equal classes in order, however stored.
  friend bool operator==(const ECCs& a, const ECCs& b);

 private:
  std::size_t nqubits_ = 0;
  std::vector<ClassSlot> classes_;
  std::vector<MemberSlot> members_;
  std::vector<Instr32> instrs_;
};

}  // namespace morvane
