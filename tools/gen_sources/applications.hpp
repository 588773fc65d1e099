// The writers of the seven sources, one per application; each writes the
// fixed or the real layout, as its file asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "random.hpp"
#include "source_file.hpp"

namespace gensrc {

// ---- Sonarr

struct Series {
  int64_t id, tvdb, year, status, profile, runtime;
  std::string title, root, path, added;
  std::optional<std::string> sortTitle;
  std::optional<std::string> images;
  bool monitored;
  std::vector<int64_t> tags;
};

struct SeriesLibrary {
  std::vector<Series> series;
};

struct SonarrPlan {
  bool anime;
  int64_t seriesCount, filesPerSeries, blocklist;
  const SeriesLibrary* shareFrom;  // the normal instance, for the anime one
};

SeriesLibrary writeSonarr(SourceFile& f, Rng& rng, const SonarrPlan& plan);

// ---- Radarr

struct Movie {
  int64_t id, tmdb, year, status, profile, runtime, fileId, metadataId;
  std::string title, root, path, added;
  std::optional<std::string> sortTitle, images;
  bool monitored;
  std::vector<int64_t> tags;
};

struct MovieLibrary {
  std::vector<Movie> movies;
};

struct RadarrPlan {
  bool anime;
  int64_t movieCount, blocklist;
  const MovieLibrary* shareFrom;
};

MovieLibrary writeRadarr(SourceFile& f, Rng& rng, const RadarrPlan& plan);

// ---- Lidarr

void writeLidarr(SourceFile& f, Rng& rng, int64_t scale);

// ---- Readarr

void writeReadarr(SourceFile& f, Rng& rng, int64_t scale);

// ---- Prowlarr

void writeProwlarr(SourceFile& f, Rng& rng, int64_t scale);

}  // namespace gensrc
