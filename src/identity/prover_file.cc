// The prover file: the postcard encoding of a prover's three fields, without
// header, version or checksum.
//
//   assume count                       varint
//     identity                         circuit   (per axiom)
//   proved count                       varint
//     identity                         circuit   (per proved identity)
//   rule count                         varint
//     key                              circuit   (per rule entry)
//     circuit count                    varint
//       circuit                        circuit   (per circuit of the entry)
//
// A circuit is its instruction count (varint), its instructions (gate name,
// two qubit bytes) and its permutation word (varint). The tables are written
// in their iteration order, which depends on the process's hash key.
// Bytes after the last entry are ignored.
//
// Files run to hundreds of megabytes, so both directions answer Ctrl-C
// (`check_interrupt`) every few thousand instructions. An interrupted read
// returns nothing; what it had read is freed on the pool. An interrupted
// write leaves the bytes written so far: a strict prefix of the whole
// encoding, which never reads as complete. Every count leads what it counts
// and a complete file is read to its last byte, so a reader of the prefix
// takes the same steps as a reader of the whole file until it needs a byte
// past the cut, wherever the cut lies (in a varint or a name, or between
// sections): the end of the input.
#include <cstddef>
#include <string>

#include "identity/eccprove.h"
#include "utils/interrupt.h"
#include "utils/panic.h"
#include "utils/pool.h"
#include "utils/postcard.h"

namespace morvane {

namespace {

// Instructions (a circuit counts one more) read or written between two
// interrupt checks: a millisecond or two, while a check costs a call.
constexpr std::size_t kInstrsPerCheck = std::size_t{1} << 14;

// Checks for an interrupt each time `kInstrsPerCheck` more instructions
// have been done.
class InterruptPace {
 public:
  void done(const Circ& c) {
    work_ += c.len() + 1;
    if (work_ >= kInstrsPerCheck) {
      work_ = 0;
      check_interrupt();
    }
  }

 private:
  std::size_t work_ = 0;
};

// Counts come from the file and cannot be trusted: the containers grow as
// elements actually decode, so a file claiming billions of elements ends at
// its own end instead of reserving memory for them.
void read_tables(PostcardReader& r, IdentityProver& p) {
  InterruptPace pace;
  const std::uint32_t nassume = r.varint_u32();
  for (std::uint32_t k = 0; k < nassume; ++k) {
    p.assume.push_back(read_postcard_identity(r));
    pace.done(p.assume.back().inner());
  }
  const std::uint32_t nproved = r.varint_u32();
  for (std::uint32_t k = 0; k < nproved; ++k) {
    IdentityCirc id = read_postcard_identity(r);
    pace.done(id.inner());
    p.proved.insert(std::move(id));
  }
  const std::uint32_t nrules = r.varint_u32();
  for (std::uint32_t k = 0; k < nrules; ++k) {
    Circ key = read_postcard_circ(r);
    pace.done(key);
    std::vector<Circ> circs;
    const std::uint32_t ncircs = r.varint_u32();
    for (std::uint32_t j = 0; j < ncircs; ++j) {
      circs.push_back(read_postcard_circ(r));
      pace.done(circs.back());
    }
    // A key met twice keeps its later list.
    p.circ_map.insert_or_assign(std::move(key), std::move(circs));
  }
}

}  // namespace

void IdentityProver::dump_postcard(const std::string& path) const {
  // Before the file is touched, an interrupt changes nothing.
  check_interrupt();
  InterruptPace pace;
  write_postcard_file(path, [&](PostcardWriter& w) {
    w.varint(assume.size());
    for (const IdentityCirc& id : assume) {
      write_postcard(w, id);
      pace.done(id.inner());
    }
    w.varint(proved.size());
    for (const IdentityCirc& id : proved) {
      write_postcard(w, id);
      pace.done(id.inner());
    }
    w.varint(circ_map.size());
    for (const auto& [key, circs] : circ_map) {
      write_postcard(w, key);
      pace.done(key);
      w.varint(circs.size());
      for (const Circ& c : circs) {
        write_postcard(w, c);
        pace.done(c);
      }
    }
  });
}

IdentityProver IdentityProver::from_postcard(const std::string& path) {
  return read_postcard_file(path, [](PostcardReader& r) {
    IdentityProver p;
    try {
      read_tables(r, p);
    } catch (const Interrupted&) {
      // Freeing millions of identities takes about a second: the pool does
      // it meanwhile, and the interrupt is answered at once.
      destroy_on_pool(std::move(p));
      throw;
    }
    return p;
  });
}

}  // namespace morvane
