#pragma once
// `ECCs.to_identity_circuits`: a method that the identity prover adds to the
// search's `ECCs` class, which knows nothing of identities itself.
namespace morvane::binding {

// Adds the method to the registered `ECCs` class; called when
// `IdentityCirc`, whose objects it returns, is registered.
void def_to_identity_circuits();

}  // namespace morvane::binding
