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
#include <string>

#include "identity/eccprove.h"
#include "utils/panic.h"
#include "utils/postcard.h"

namespace morvane {

void IdentityProver::dump_postcard(const std::string& path) const {
  write_postcard_file(path, [&](PostcardWriter& w) {
    w.varint(assume.size());
    for (const IdentityCirc& id : assume) write_postcard(w, id);
    w.varint(proved.size());
    for (const IdentityCirc& id : proved) write_postcard(w, id);
    w.varint(circ_map.size());
    for (const auto& [key, circs] : circ_map) {
      write_postcard(w, key);
      w.varint(circs.size());
      for (const Circ& c : circs) write_postcard(w, c);
    }
  });
}

// Counts come from the file and cannot be trusted: the containers grow as
// elements actually decode, so a file claiming billions of elements ends at
// its own end instead of reserving memory for them.
IdentityProver IdentityProver::from_postcard(const std::string& path) {
  return read_postcard_file(path, [](PostcardReader& r) {
    IdentityProver p;
    const std::uint32_t nassume = r.varint_u32();
    for (std::uint32_t k = 0; k < nassume; ++k) p.assume.push_back(read_postcard_identity(r));
    const std::uint32_t nproved = r.varint_u32();
    for (std::uint32_t k = 0; k < nproved; ++k) p.proved.insert(read_postcard_identity(r));
    const std::uint32_t nrules = r.varint_u32();
    for (std::uint32_t k = 0; k < nrules; ++k) {
      Circ key = read_postcard_circ(r);
      std::vector<Circ> circs;
      const std::uint32_t ncircs = r.varint_u32();
      for (std::uint32_t j = 0; j < ncircs; ++j) circs.push_back(read_postcard_circ(r));
      // A key met twice keeps its later list.
      p.circ_map.insert_or_assign(std::move(key), std::move(circs));
    }
    return p;
  });
}

}  // namespace morvane
