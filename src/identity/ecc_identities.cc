#include "identity/ecc_identities.h"

#include <algorithm>
#include <span>

namespace morvane {

namespace {

Circ member_circ(const ECCMember& m) { return Circ::make(InstrList(std::span<const Instr32>(m.first)), m.second); }

}  // namespace

std::vector<EccIdentity> to_identity_circuits(const ECCs& eccs) {
  std::vector<EccIdentity> out;
  for (ClassView view : eccs) {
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
