// Lidarr's own database: its artists (named in ArtistMetadata), their
// albums and the track files.
#include "source/layout_build.hpp"

namespace orvel::source::layouts {

rows::Opened<LidarrArtist> readLidarrArtists(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"Artists", "ArtistMetadata", "RootFolders"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "Artists", column); };

  const bool metadata = c.has("Artists", "ArtistMetadataId") && c.has("ArtistMetadata", "Id");
  auto meta = [&](std::string_view column) {
    return Sources().add(metadata && c.has("ArtistMetadata", column), "ArtistMetadata." + std::string(column))
        .column(c, "Artists", column);
  };
  const FolderColumns folder = folderColumns(c, "Artists");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("Artists.Id"), meta("ForeignArtistId").orDefault("''"),
                               meta("Name").bare("Artists.Name"), meta("Status").orDefault("''"),
                               own("Monitored").bare("Artists.Monitored"), profileColumn(c, "Artists"), folder.root,
                               meta("Overview").orDefault("''"), meta("Images").orDefault("'[]'"), folder.folder}),
       "FROM Artists", metadata ? "LEFT JOIN ArtistMetadata ON ArtistMetadata.Id = Artists.ArtistMetadataId" : ""});
  using R = WithFolder<LidarrArtist>;
  using S = LidarrArtist;
  return withRootFolders<S>(db, context, c, sql,
                            {&S::ID, &S::ForeignArtistID, &S::Name, &S::Status, &S::Monitored,
                                        &S::QualityProfileID, &S::RootFolderPath, &S::Overview, &S::Images,
                                        &R::FolderPath});
}

rows::Opened<LidarrAlbum> readLidarrAlbums(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"Albums", "Artists"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "Albums", column); };

  // The album's artist: the Artists row that shares its ArtistMetadataId
  // (Lidarr from schema 23, every released version).
  const bool byMetadata =
      c.has("Albums", "ArtistMetadataId") && c.has("Artists", "ArtistMetadataId") && c.has("Artists", "Id");
  const std::string artistID = own("ArtistId").add(byMetadata, "ArtistOf.ArtistId").orDefault("0");
  // The year of ReleaseDate: its four leading digits.
  const std::string year =
      own("Year")
          .add(c.has("Albums", "ReleaseDate"),
               "(CASE WHEN Albums.ReleaseDate GLOB '[0-9][0-9][0-9][0-9]*' "
               "THEN CAST(substr(Albums.ReleaseDate, 1, 4) AS INTEGER) END)")
          .orDefault("0");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("Albums.Id"), artistID, own("ForeignAlbumId").orDefault("''"),
                               own("Title").bare("Albums.Title"), year, own("Monitored").bare("Albums.Monitored"),
                               own("AlbumType").orDefault("''")}),
       "FROM Albums",
       byMetadata ? std::string(kArtistOfJoin) + " ON ArtistOf.MetadataId = Albums.ArtistMetadataId" : ""});
  using R = LidarrAlbum;
  return prepareBuilt<R>(db, context, sql,
                    {&R::ID, &R::ArtistID, &R::ForeignAlbumID, &R::Title, &R::Year, &R::Monitored, &R::AlbumType});
}

rows::Opened<TrackFile> readTrackFiles(sqlite3* db, std::string_view context) {
  auto cols = Columns::of(db, {"TrackFiles", "Albums", "Artists"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources().column(c, "TrackFiles", column); };

  // The artist of the file's album, where the file names none itself.
  const bool byAlbum = c.has("TrackFiles", "AlbumId") && c.has("Albums", "Id") &&
                       c.has("Albums", "ArtistMetadataId") && c.has("Artists", "ArtistMetadataId") &&
                       c.has("Artists", "Id");
  const std::string artistID = own("ArtistId").add(byAlbum, "ArtistOf.ArtistId").orDefault("0");
  // Lidarr from schema 30 keeps the absolute path; earlier ones a path
  // below the artist's folder.
  const bool underArtist = c.has("TrackFiles", "ArtistId") && c.has("TrackFiles", "RelativePath") &&
                           c.has("Artists", "Id") && c.has("Artists", "Path");
  const std::string path =
      own("Path")
          .add(underArtist, "(SELECT " + joinedPath("Artists.Path", "TrackFiles.RelativePath") +
                                " FROM Artists WHERE Artists.Id = TrackFiles.ArtistId)")
          .orDefault("''");

  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare("TrackFiles.Id"), artistID, own("AlbumId").orDefault("0"),
                               own("RelativePath").orDefault("''"), path, own("Size").orDefault("0"),
                               own("Quality").orDefault("'{}'"), own("DateAdded").orDefault("''")}),
       "FROM TrackFiles", byAlbum ? "LEFT JOIN Albums ON Albums.Id = TrackFiles.AlbumId" : "",
       byAlbum ? std::string(kArtistOfJoin) + " ON ArtistOf.MetadataId = Albums.ArtistMetadataId" : ""});
  using R = TrackFile;
  return withQualityNames<R>(db, context, "lidarr", sql,
                             {&R::ID, &R::ArtistID, &R::AlbumID, &R::RelativePath, &R::Path, &R::Size, &R::Quality,
                     &R::DateAdded});
}

}  // namespace orvel::source::layouts
