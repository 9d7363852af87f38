// The ECC file: the postcard encoding of an `ECCs`, fields in declaration
// order, without header, version or checksum.
//
//   class count                      varint
//     member count                   varint   (per class)
//       instruction count            varint   (per member)
//         gate display name          string   (per instruction)
//         first, second qubit slot   2 bytes
//       permutation word             varint
//   qubit count                      varint   (64-bit, must fit 32 bits)
//
// Bytes after the qubit count are ignored.
#include <string>

#include "circ/instr_postcard.h"
#include "search/ecc.h"
#include "utils/panic.h"
#include "utils/postcard.h"

namespace morvane {

namespace {

void write_member(PostcardWriter& w, MemberView member) {
  w.varint(member.instrs.size());
  for (Instr32 i : member.instrs) write_postcard(w, i);
  write_postcard(w, member.perm);
}

// Counts come from the file and cannot be trusted: containers grow as
// elements actually decode, so a file claiming billions of elements ends at
// its own end instead of reserving memory for them.
ECCMember read_member(PostcardReader& r) {
  ECCMember member;
  const std::uint32_t ninstrs = r.varint_u32();
  for (std::uint32_t k = 0; k < ninstrs; ++k) member.first.push_back(read_postcard_instr32(r));
  member.second = read_postcard_permut32(r);
  return member;
}

ECC read_ecc(PostcardReader& r) {
  ECC ecc;
  const std::uint32_t nmembers = r.varint_u32();
  for (std::uint32_t k = 0; k < nmembers; ++k) ecc.members.push_back(read_member(r));
  return ecc;
}

}  // namespace

void ECCs::dump_postcard(const std::string& path) const {
  write_postcard_file(path, [&](PostcardWriter& w) {
    w.varint(size());
    for (ClassView ecc : *this) {
      w.varint(ecc.size());
      for (MemberView member : ecc) write_member(w, member);
    }
    w.varint(nqubits_);
  });
}

ECCs ECCs::from_postcard(const std::string& path) {
  return read_postcard_file(path, [](PostcardReader& r) {
    std::vector<ECC> eccs;
    const std::uint32_t neccs = r.varint_u32();
    for (std::uint32_t k = 0; k < neccs; ++k) eccs.push_back(read_ecc(r));
    const std::uint32_t nqubits = r.varint_u64_as_u32();
    return ECCs(eccs, nqubits);
  });
}

}  // namespace morvane
