#include "identity/ecc_identities.h"

#include <algorithm>
#include <span>

#include "utils/interrupt.h"

namespace morvane {

namespace {

Circ member_circ(const ECCMember& m) { return Circ::make(InstrList(std::span<const Instr32>(m.first)), m.second); }

// Classes between two interrupt checks: an identity costs a canonical form
// of a few microseconds, and a collection of millions of classes takes
// seconds.
constexpr std::size_t kCheckRound = 1024;

}  // namespace

std::vector<EccIdentity> to_identity_circuits(const ECCs& eccs) {
  std::vector<EccIdentity> out;
  std::size_t seen = 0;
  for (ClassView view : eccs) {
    if (seen++ % kCheckRound == 0) check_interrupt();
    const ECC ecc = view.to_ecc();
    if (ecc.members.empty()) continue;
    const Circ inv = member_circ(ecc.members.front()).inverse();
    for (std::size_t k = 1; k < ecc.members.size(); ++k) {
      Circ c = member_circ(ecc.members[k]);
      IdentityCirc id = (inv + c).rotate_representative();
      out.push_back(EccIdentity{std::move(id), inv, std::move(c)});
    }
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace morvane
