#pragma once
// State-vector helpers shared by the C++ tests; included by *.test.cc files
// only.
#include <complex>
#include <cstring>
#include <vector>

#include "state/state_vec.h"

namespace morvane::testing {

inline StateVec state(const std::vector<std::complex<double>>& amps) {
  std::vector<double> re, im;
  for (auto a : amps) {
    re.push_back(a.real());
    im.push_back(a.imag());
  }
  return StateVec::new_state(re, im);
}

inline std::complex<double> amp(const StateVec& s, std::size_t i) {
  const Complex c = s.at(i);
  return {c.re.v, c.im.v};
}

// Equal to the bit, signs of zeros included, unlike the grid equality.
inline bool bit_identical(const StateVec& a, const StateVec& b) {
  return a.len() == b.len() && std::memcmp(a.re().data(), b.re().data(), a.len() * sizeof(Qreal)) == 0 &&
         std::memcmp(a.im().data(), b.im().data(), a.len() * sizeof(Qreal)) == 0;
}

}  // namespace morvane::testing
