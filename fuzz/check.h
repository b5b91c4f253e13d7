// What a fuzzer holds to be true of every input; an abort is a finding.
#pragma once

#include <cstdlib>

inline void check(bool holds) {
  if (!holds) std::abort();
}
