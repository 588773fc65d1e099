// The source reader's side for the applications' own databases: which
// application and schema version a file holds, and the read operations
// whose statements are built from the tables and columns the file really
// has. Every operation hands back the same records, defaults and dropped
// rows as the fixed statements, with values that mean the same thing for
// every release: quality ids named, paths joined with the parent's own
// separator, root folders found, indexer URLs and keys where the fixed
// layout keeps them.
#pragma once


#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/backend.hpp"
#include "source/records.hpp"
#include "util/error.hpp"

namespace orvel::source::layouts {

// What a file holding the migration record VersionInfo is: the application
// its tables belong to ("sonarr", "radarr", "lidarr", "readarr",
// "prowlarr", or "unknown") and its schema version (the highest
// VersionInfo.Version, 0 when none is readable).
struct Layout {
  std::string application;
  int64_t schema = 0;
};

// The file's layout; no value for a file without VersionInfo. Fails with
// the engine's error when the schema cannot be read (not a database, a
// lock held too long).
Result<std::optional<Layout>> detect(Backend* db);

// The read operations on an application's own database, each its built
// statement prepared (and logged at DEBUG) with what turns its rows into
// records; ArrReader steps through it. context is the operation's message.
rows::Opened<SonarrSeries> readSonarrSeries(Backend* db, std::string_view context);
rows::Opened<EpisodeFile> readEpisodeFiles(Backend* db, std::string_view context);
rows::Opened<RadarrMovie> readRadarrMovies(Backend* db, std::string_view context);
rows::Opened<MovieFile> readMovieFiles(Backend* db, std::string_view context);
rows::Opened<LidarrArtist> readLidarrArtists(Backend* db, std::string_view context);
rows::Opened<LidarrAlbum> readLidarrAlbums(Backend* db, std::string_view context);
rows::Opened<TrackFile> readTrackFiles(Backend* db, std::string_view context);
rows::Opened<ReadarrBook> readReadarrBooks(Backend* db, std::string_view context);
rows::Opened<BookFile> readBookFiles(Backend* db, std::string_view context);
rows::Opened<ArrBlocklistEntry> readBlocklist(Backend* db, std::string_view context, const Layout& layout);
Result<std::vector<ProwlarrIndexer>> readProwlarrIndexers(Backend* db, std::string_view context);

// The table that the read of `table` takes its rows from in this file: the
// older name where the release keeps one (Blacklist for Blocklist, Profiles
// for QualityProfiles), else `table`.
Result<std::string> tableRead(Backend* db, std::string_view table);
// The profiles, from QualityProfiles or the older Profiles, with every bare
// integer "quality" of their item trees written out as {"id": N, "name":
// <title>}, and a cutoff that names a group carried as that group's name.
Result<std::vector<ArrQualityProfile>> readQualityProfiles(Backend* db, std::string_view context,
                                                           const Layout& layout);

// The entry of roots under which path lies, the longest such, returned
// exactly as stored; empty when none holds it. A root is compared at a
// separator boundary, with or without trailing separators: "/" and letter
// case counting for a POSIX path; "\" or "/", and ASCII letters in either
// case, for a drive-letter or UNC path.
std::string rootFolderOf(const std::vector<std::string>& roots, std::string_view path);

// The name an application itself gives a quality id when its
// QualityDefinitions table has no row for it (its built-in quality list);
// empty when the application has no such id.
std::string_view builtInQualityName(std::string_view application, int64_t id);

// A file's or blocklist entry's quality text with a bare integer "quality"
// written out as {"id": N, "name": <title>}: the QualityDefinitions title,
// else the application's built-in name, else "Unknown". Any other text is
// returned unchanged.
std::string withQualityName(const std::string& qualityJSON, const std::map<int64_t, std::string>& titles,
                            std::string_view application);

}  // namespace orvel::source::layouts
