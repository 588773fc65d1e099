// Music import: a Lidarr database's artists become "music" media, its albums
// "album" media linked to their artist, and its track files files of their
// album. Artists and albums are recognised by their MusicBrainz ids.
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "migrate/import_util.hpp"
#include "migrate/migrator.hpp"
#include "source/application_check.hpp"
#include "util/log.hpp"
#include "util/progress.hpp"

namespace orvel::migrate {

namespace {

constexpr db::Statement kInsertArtist{
    "lidarr_insert_artist",
    "INSERT INTO media (media_type, title, sort_title, status, monitored, external_ids, metadata, images, "
    "root_folder_id) VALUES ('music', $1, $1, $2, $3, $4::jsonb, '{}', $5::jsonb, $6) "
    "ON CONFLICT DO NOTHING RETURNING id"};

constexpr db::Statement kInsertAlbum{
    "lidarr_insert_album",
    "INSERT INTO media (media_type, title, sort_title, year, status, monitored, external_ids, metadata, images) "
    "VALUES ('album', $1, $1, $2, $3, $4, $5::jsonb, '{}', '[]') ON CONFLICT DO NOTHING RETURNING id"};

// Many artists in one statement, as kInsertArtist row by row: ids drawn in
// the order given, each row's ordinal with its id, NULL for a row not stored.
constexpr db::Statement kInsertArtistsMany{
    "lidarr_insert_artists_many",
    "WITH b AS (SELECT nextval('media_id_seq') AS id, r.* FROM (SELECT * FROM unnest($1::text[], $2::text[], "
    "$3::text[], $4::text[], $5::text[], $6::text[]) WITH ORDINALITY AS u(title, status, monitored, external_ids, "
    "images, root_folder_id, n) ORDER BY n) r), ins AS (INSERT INTO media (id, media_type, title, sort_title, "
    "status, monitored, external_ids, metadata, images, root_folder_id) SELECT id, 'music'::media_type, title, "
    "title, status::media_status, monitored::boolean, external_ids::jsonb, '{}'::jsonb, images::jsonb, "
    "root_folder_id::integer FROM b ORDER BY n ON CONFLICT DO NOTHING RETURNING id) SELECT b.n, ins.id FROM b "
    "LEFT JOIN ins ON ins.id = b.id ORDER BY b.n"};

// Many albums in one statement, as kInsertAlbum row by row: ids drawn in
// the order given, each row's ordinal with its id, NULL for a row not stored.
constexpr db::Statement kInsertAlbumsMany{
    "lidarr_insert_albums_many",
    "WITH b AS (SELECT nextval('media_id_seq') AS id, r.* FROM (SELECT * FROM unnest($1::text[], $2::text[], "
    "$3::text[], $4::text[], $5::text[]) WITH ORDINALITY AS u(title, year, status, monitored, external_ids, n) "
    "ORDER BY n) r), ins AS (INSERT INTO media (id, media_type, title, sort_title, year, status, monitored, "
    "external_ids, metadata, images) SELECT id, 'album'::media_type, title, title, year::integer, "
    "status::media_status, monitored::boolean, external_ids::jsonb, '{}'::jsonb, '[]'::jsonb FROM b ORDER BY n ON "
    "CONFLICT DO NOTHING RETURNING id) SELECT b.n, ins.id FROM b LEFT JOIN ins ON ins.id = b.id ORDER BY b.n"};

constexpr db::Statement kInsertTrackFile{
    "lidarr_insert_track_file",
    "INSERT INTO media_files (media_id, media_type, path, file_name, file_size, quality) "
    "VALUES ($1, 'album', $2, $3, $4, $5::jsonb) ON CONFLICT (media_id, media_type, path) DO NOTHING RETURNING id"};

constexpr db::Statement kMarkAlbumAvailable{
    "lidarr_mark_album_available", "UPDATE media SET status = 'available' WHERE id = $1 AND media_type = 'album'"};

constexpr const char* kMediaTypeArtist = "music";
constexpr const char* kMediaTypeAlbum = "album";
constexpr const char* kStatusUnavailable = "unavailable";

// {"musicbrainz": "<id>"}. An id that is not valid UTF-8 cannot be encoded
// without altering it, and fails.
Result<std::string> musicBrainzIDs(const std::string& foreignID) {
  try {
    return nlohmann::json{{"musicbrainz", foreignID}}.dump();
  } catch (const std::exception& e) {
    return fail(std::string("encode external ids: ") + e.what());
  }
}

}  // namespace

Status Migrator::importLidarr(const Context& ctx) {
  auto reader = openSource(sources_.Lidarr, "lidarr");
  if (!reader) return std::unexpected(reader.error());
  // The track files are opened (counted, their first chunk read) on a
  // thread of their own from here on, while the rest is stored: the layout
  // is found out first, as the first read would.
  (void)reader->isAppDatabase();
  auto tracksAhead = reader->openAhead(&source::ArrReader::StreamTrackFiles, readChunkRows_);

  // Only the folder map is used: artists and albums get no profile and no tags.
  const FolderMap folderMap = importSharedEntities(ctx, *reader, kMediaTypeAlbum, "lidarr").folders;
  if (stop_) return stopped();

  // Artists and albums alike are found and stored by their MusicBrainz id,
  // and left out without that id or without a name.
  auto musicBrainzItem = [](int64_t sourceID, const std::string& foreignID, const std::string& name) {
    MediaItem item;
    item.sourceID = sourceID;
    item.label = name;
    if (foreignID.empty() || name.empty()) item.skip = why::kNoIDOrTitle;
    else item.key = musicBrainzIDs(foreignID);
    return item;
  };

  // Artists: counted in the report's Artists, which only the JSON report shows.
  auto artists = reader->StreamLidarrArtists(readChunkRows_);
  if (!artists) return failWrap("read lidarr artists", artists.error());
  std::span<source::LidarrArtist> artistsChunk;  // the chunk being imported
  // The albums are opened (counted, their first chunk read) on a thread of
  // their own while the artists are stored.
  auto albumsAhead = reader->openAhead(&source::ArrReader::StreamLidarrAlbums, readChunkRows_);
  IdMap artistMap;
  MediaLookup artistLookup(*db_.Pool, kMediaTypeArtist);
  MediaPass artistPass{"Artists", &report_.Artists, &artistMap, kInsertArtist, kInsertArtistsMany, "failed to import artist", "name"};
  artistPass.item = [&](size_t i) {
    const source::LidarrArtist& artist = artistsChunk[i];
    return musicBrainzItem(artist.ID, artist.ForeignArtistID, artist.Name);
  };
  artistPass.values = [&](size_t i, const std::string& extIDs) -> MediaValues {
    const source::LidarrArtist& artist = artistsChunk[i];
    countDefaulted("Artists", artist.Defaulted);
    return {mediaValue(artist.Name), mediaValue(kStatusUnavailable), mediaValue(artist.Monitored),
            mediaValue(extIDs), mediaValue(jsonValue(artist.Images, "Artists", "Images", "[]")),
            mediaValue(mapFolderID(folderMap, artist.RootFolderPath))};
  };
  artistPass.found = [&](size_t i, int64_t found) { mapTo(artistMap, artistsChunk[i].ID, found); };
  if (auto read = findOrInsertMediaRows(ctx, artistPass, artistLookup, "lidarr", "artists", *artists, artistsChunk); !read)
    return failWrap("read lidarr artists", read.error());
  if (stop_) return stopped();

  // Albums: a new album is linked to its artist when that artist is known.
  refreshStatistics(ctx, kMediaTypeArtist);
  auto albums = albumsAhead.take();
  if (!albums) return failWrap("read lidarr albums", albums.error());
  std::span<source::LidarrAlbum> albumsChunk;  // the chunk being imported
  MediaLookup albumLookup(*db_.Pool, kMediaTypeAlbum);
  MediaPass albumPass{"Albums", &report_.Albums, &lidarrAlbumMap, kInsertAlbum, kInsertAlbumsMany, "failed to import album", "title"};
  albumPass.item = [&](size_t i) {
    const source::LidarrAlbum& album = albumsChunk[i];
    return musicBrainzItem(album.ID, album.ForeignAlbumID, album.Title);
  };
  albumPass.values = [&](size_t i, const std::string& extIDs) -> MediaValues {
    const source::LidarrAlbum& album = albumsChunk[i];
    countDefaulted("Albums", album.Defaulted);
    return {mediaValue(album.Title), mediaValue(zeroIfNil(album.Year)), mediaValue(kStatusUnavailable),
            mediaValue(album.Monitored), mediaValue(extIDs)};
  };
  albumPass.found = [&](size_t i, int64_t found) { mapTo(lidarrAlbumMap, albumsChunk[i].ID, found); };
  albumPass.inserted = [&](size_t i, int64_t albumID) {
    if (auto artist = artistMap.find(albumsChunk[i].ArtistID); artist != artistMap.end()) {
      relateMedia(ctx, artist->second, albumID, "artist_album");
    }
  };
  if (auto read = findOrInsertMediaRows(ctx, albumPass, albumLookup, "lidarr", "albums", *albums, albumsChunk); !read)
    return failWrap("read lidarr albums", read.error());
  if (stop_) return stopped();

  // Track files, each attached to its album's target row.
  refreshStatistics(ctx, kMediaTypeAlbum);
  auto trackFiles = tracksAhead.take();
  const Status filesRead =
      !trackFiles ? Status(std::unexpected(trackFiles.error()))
                  : importFiles(ctx, {"lidarr", "track files", kInsertTrackFile, kMarkAlbumAvailable,
                                      "failed to import track file", kMediaTypeAlbum},
                                lidarrAlbumMap, *trackFiles, &source::TrackFile::AlbumID, "TrackFiles");
  if (!filesRead) {
    log::error("failed to read track files", {{"error", filesRead.error().message}});
    ++report_.Errors;
    return {};
  }

  return {};
}

}  // namespace orvel::migrate
