// Source databases in the layouts the applications themselves write: each a
// whole SQL script with the applications' column sets (the columns the tool
// never reads included), their migration record VersionInfo, their
// QualityDefinitions, and JSON texts written indented and camelCase. Built
// into files with testsqlite::SqliteFixture::make.
#pragma once

#include <string>

namespace realdb {

// Sonarr v4: series paths under root folders, episode files relative to the
// series' folder, a blocklist keyed by SeriesId with TorrentInfoHash.
const std::string& sonarrV4();
// Radarr v5: titles and ids in MovieMetadata, no HasFile, movie files
// relative to the movie's folder.
const std::string& radarrV5();
// Lidarr v2: names and ids in ArtistMetadata, albums linked by
// ArtistMetadataId, track files with absolute paths.
const std::string& lidarrV2();
// Readarr: names in AuthorMetadata, descriptions on Editions, book files
// linked to their edition.
const std::string& readarr();
// Prowlarr: indexer URLs under "baseUrl".
const std::string& prowlarr();
// Radarr v3 (schema 195): title, ids and descriptions in the Movies row
// itself, profiles in Profiles and a movie's as ProfileId, the blocklist
// still named Blacklist.
const std::string& radarrV3();
// Radarr v4 (schema 229) on a network share: MovieMetadata, but still
// Profiles and ProfileId; UNC paths, a root folder with a trailing "\",
// one movie under a root spelled in other letter case, file and blocklist
// qualities without a QualityDefinitions row.
const std::string& radarrV4();
// Sonarr v3 (schema 150) on Windows: LanguageProfiles beside QualityProfiles,
// the blocklist named Blacklist, drive-letter paths, nested roots with and
// without a trailing "\", episode files relative with "\".
const std::string& sonarrV3();
// Sonarr v2 (schema 120): profiles in Profiles and a series' as ProfileId,
// profile items without groups, the blocklist named Blacklist.
const std::string& sonarrV2();

}  // namespace realdb
