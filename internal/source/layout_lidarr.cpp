// Lidarr's own database: its artists (named in ArtistMetadata), their
// albums and the track files.
#include "source/layout_build.hpp"

namespace orvel::source::layouts {

// Builds one SELECT over Artists from the columns this database turns out to have, so the same
// code reads schemas with and without ArtistMetadata. The select list and the member list at the
// end pair up by position: a column added to one has to go at the same place in the other.
rows::Opened<LidarrArtist> readLidarrArtists(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"Artists", "ArtistMetadata", "RootFolders"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "Artists", column); };

  // Both ends of the join have to exist. The same flag guards the join and the expressions that
  // read ArtistMetadata, so the SQL does not name that table without joining it.
  const bool metadata = c.has("Artists", "ArtistMetadataId") && c.has("ArtistMetadata", "Id");
  // Offers the ArtistMetadata column ahead of the Artists column of the same name. Either may be
  // absent from the schema.
  auto meta = [&](std::string_view column) {
    return Sources(c).add(metadata && c.has("ArtistMetadata", column), c.col("ArtistMetadata", column))
        .column(c, "Artists", column);
  };
  const FolderColumns folder = folderColumns(c, "Artists");

  // The LEFT JOIN keeps an artist whose metadata row is gone. Id, Name and Monitored are given the
  // plain column to fall back on, while the descriptive columns get a literal: an empty string, or
  // an empty JSON array for Images.
  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare(quoted("Artists", "Id")), meta("ForeignArtistId").orDefault("''"),
                               meta("Name").bare(quoted("Artists", "Name")), meta("Status").orDefault("''"),
                               own("Monitored").bare(quoted("Artists", "Monitored")), profileColumn(c, "Artists"), folder.root,
                               meta("Overview").orDefault("''"), meta("Images").orDefault("'[]'"), folder.folder}),
       R"(FROM "Artists")",
       metadata ? R"(LEFT JOIN "ArtistMetadata" ON "ArtistMetadata"."Id" = "Artists"."ArtistMetadataId")" : "",
       c.orderBy("Artists")});
  using R = WithFolder<LidarrArtist>;
  using S = LidarrArtist;
  // FolderPath is a member of the WithFolder wrapper and not of LidarrArtist. It takes the last
  // selected column, so the folder travels beside the artist and RootFolderPath is read
  // separately.
  return withRootFolders<S>(db, context, c, sql,
                            {&S::ID, &S::ForeignArtistID, &S::Name, &S::Status, &S::Monitored,
                                        &S::QualityProfileID, &S::RootFolderPath, &S::Overview, &S::Images,
                                        &R::FolderPath});
}

// Selects the albums and works out two values that a schema may not store directly, the artist's
// id and the year. Both are SQL expressions, so the rows need no further pass once they are read.
rows::Opened<LidarrAlbum> readLidarrAlbums(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"Albums", "Artists"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "Albums", column); };

  // The album's artist: the Artists row that shares its ArtistMetadataId
  // (Lidarr from schema 23, every released version).
  const bool byMetadata =
      c.has("Albums", "ArtistMetadataId") && c.has("Artists", "ArtistMetadataId") && c.has("Artists", "Id");
  // The album's own ArtistId is offered before the one reached through the ArtistOf join, and 0 is
  // the id given when there is neither.
  const std::string artistID = own("ArtistId").add(byMetadata, quoted("ArtistOf", "ArtistId")).orDefault("0");
  // The year of ReleaseDate: its four leading digits.
  const std::string year =
      own("Year")
          .add(c.has("Albums", "ReleaseDate"),
               "(CASE WHEN " + c.backend().glob(c.col("Albums", "ReleaseDate"), "[0-9][0-9][0-9][0-9]*") +
                   " THEN CAST(substr(" + c.col("Albums", "ReleaseDate") + ", 1, 4) AS INTEGER) END)")
          .orDefault("0");

  // For the year, a ReleaseDate of 2004-05-11 matches the four-digit pattern and its first four
  // characters become 2004. Text that does not start with four digits falls out of the CASE, which
  // has no ELSE and so gives NULL, and the default 0 applies.
  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare(quoted("Albums", "Id")), artistID, own("ForeignAlbumId").orDefault("''"),
                               own("Title").bare(quoted("Albums", "Title")), year, own("Monitored").bare(quoted("Albums", "Monitored")),
                               own("AlbumType").orDefault("''")}),
       R"(FROM "Albums")",
       byMetadata ? std::string(kArtistOfJoin) + R"( ON "ArtistOf"."MetadataId" = "Albums"."ArtistMetadataId")" : "",
       c.orderBy("Albums")});
  using R = LidarrAlbum;
  return prepareBuilt<R>(db, context, sql,
                    {&R::ID, &R::ArtistID, &R::ForeignAlbumID, &R::Title, &R::Year, &R::Monitored, &R::AlbumType});
}

// Selects the track files and fills in the artist and the path by whichever route the schema
// allows. The two routes are independent: the artist can come through the album, the path through
// the file's own ArtistId.
rows::Opened<TrackFile> readTrackFiles(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"TrackFiles", "Albums", "Artists"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "TrackFiles", column); };

  // The artist of the file's album, where the file names none itself.
  const bool byAlbum = c.has("TrackFiles", "AlbumId") && c.has("Albums", "Id") &&
                       c.has("Albums", "ArtistMetadataId") && c.has("Artists", "ArtistMetadataId") &&
                       c.has("Artists", "Id");
  const std::string artistID = own("ArtistId").add(byAlbum, quoted("ArtistOf", "ArtistId")).orDefault("0");
  // Lidarr from schema 30 keeps the absolute path; earlier ones a path
  // below the artist's folder.
  const bool underArtist = c.has("TrackFiles", "ArtistId") && c.has("TrackFiles", "RelativePath") &&
                           c.has("Artists", "Id") && c.has("Artists", "Path");
  // The artist's folder is fetched by a subquery of its own, so it needs no join in the outer
  // statement and works even where byAlbum is false.
  const std::string path =
      own("Path")
          .add(underArtist, "(SELECT " + joinedPath(c.backend(), c.col("Artists", "Path"), c.col("TrackFiles", "RelativePath")) +
                                R"( FROM "Artists" WHERE "Artists"."Id" = "TrackFiles"."ArtistId"))")
          .orDefault("''");

  // Albums has to be joined before ArtistOf, whose condition reads the album's ArtistMetadataId.
  // Both joins hang on byAlbum, as does the artist expression that uses them.
  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare(quoted("TrackFiles", "Id")), artistID, own("AlbumId").orDefault("0"),
                               own("RelativePath").orDefault("''"), path, own("Size").orDefault("0"),
                               own("Quality").orDefault("'{}'"), own("DateAdded").orDefault("''")}),
       R"(FROM "TrackFiles")", byAlbum ? R"(LEFT JOIN "Albums" ON "Albums"."Id" = "TrackFiles"."AlbumId")" : "",
       byAlbum ? std::string(kArtistOfJoin) + R"( ON "ArtistOf"."MetadataId" = "Albums"."ArtistMetadataId")" : "",
       c.orderBy("TrackFiles")});
  using R = TrackFile;
  // Quality is selected as stored text, an empty JSON object where there is none, and the read
  // goes through withQualityNames under this application's name.
  return withQualityNames<R>(db, context, "lidarr", sql,
                             {&R::ID, &R::ArtistID, &R::AlbumID, &R::RelativePath, &R::Path, &R::Size, &R::Quality,
                     &R::DateAdded});
}

}  // namespace orvel::source::layouts
