/*
 * Derives a source's stream from the seed and turns draws into masks, orders and counts; the
 * helpers advance the caller's Rng, so their call order matters.
 */
#include "random.hpp"

#include <algorithm>
#include <utility>

namespace gensrc {

Rng streamFor(uint64_t seed, uint64_t source) {
  Rng mix(seed ^ (0xD1B54A32D192ED03ULL * (source + 1)));
  return Rng(mix.next());
}

std::vector<bool> pickSome(Rng& rng, size_t n, double rate) {
  std::vector<bool> marked(n, false);
  if (n == 0) return marked;
  size_t k = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(n) * rate + 0.5));
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  // A shuffle stopped after k steps: position i swaps with one not yet taken, so the k marks are
  // distinct.
  for (size_t i = 0; i < k && i < n; ++i) {
    size_t j = i + rng.below(n - i);
    std::swap(idx[i], idx[j]);
    marked[idx[i]] = true;
  }
  return marked;
}

std::vector<size_t> shuffled(Rng& rng, size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  for (size_t i = 0; i + 1 < n; ++i) std::swap(v[i], v[i + rng.below(n - i)]);
  return v;
}

std::vector<int64_t> spread(Rng& rng, size_t n, int64_t base, int64_t maxDelta) {
  std::vector<int64_t> counts(n, base);
  // With odd n the last owner keeps base.
  for (size_t i = 0; i + 1 < n; i += 2) {
    int64_t d = rng.range(0, maxDelta);
    counts[i] += d;
    counts[i + 1] -= d;
  }
  return counts;
}

}  // namespace gensrc
