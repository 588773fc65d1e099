// The generator's random numbers: one seeded stream per source, so the
// same seed always gives the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gensrc {

// splitmix64: small, fast and the same on every platform and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 <= result < n, for n > 0.
  uint64_t below(uint64_t n) { return next() % n; }
  // lo <= result <= hi.
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1)); }
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

 private:
  uint64_t state_;
};

// The stream of one source: independent of the others, fixed by the seed.
Rng streamFor(uint64_t seed, uint64_t source);

// Marks round(n * rate) of n positions, at least one when n > 0, chosen at
// random: rare cases then show up even in the smallest library.
std::vector<bool> pickSome(Rng& rng, size_t n, double rate);

// The positions 0..n-1 in a random order.
std::vector<size_t> shuffled(Rng& rng, size_t n);

// Splits total = base * n over n owners: owner 2k gets base + d, owner
// 2k+1 base - d, so the sum is exact while the counts vary.
std::vector<int64_t> spread(Rng& rng, size_t n, int64_t base, int64_t maxDelta);

}  // namespace gensrc
