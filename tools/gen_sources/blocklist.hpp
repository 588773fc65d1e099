// The releases that Sonarr and Radarr rejected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qualities.hpp"
#include "random.hpp"
#include "source_file.hpp"

namespace gensrc {

struct Blocked {
  int64_t mediaId;
  std::string title;
};

// Releases the application rejected. Sonarr's carry the series (by title in
// the fixed layout, by id in real files), Radarr's the movie.
void writeBlocklist(SourceFile& f, Rng& rng, Rng& extra, const AppQualities& aq, const std::vector<Blocked>& media, int64_t count, bool series);

}  // namespace gensrc
