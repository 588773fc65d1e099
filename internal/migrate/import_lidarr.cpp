// Music import: a Lidarr database's artists become "music" media, its albums
// "album" media linked to their artist, and its track files files of their
// album. Artists and albums are recognised by their MusicBrainz ids.
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "migrate/import_util.hpp"
#include "migrate/migrator.hpp"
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

constexpr db::Statement kInsertArtistAlbum{
    "lidarr_insert_artist_album",
    "INSERT INTO media_relations (parent_id, child_id, relation) VALUES ($1, $2, 'artist_album') "
    "ON CONFLICT (parent_id, child_id, relation) DO NOTHING"};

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
  auto reader = ArrReader::NewArrReader(sources_.Lidarr);
  if (!reader) return failWrap("open lidarr db", reader.error());
  if (auto held = checkApplication(*reader, "lidarr"); !held) return failWrap("check lidarr db", held.error());

  // Only the folder map is used: artists and albums get no profile and no tags.
  const FolderMap folderMap = importSharedEntities(ctx, *reader, kMediaTypeAlbum, "lidarr").folders;
  if (stop_) return stopped();

  // Artists: written to the target, but not counted.
  auto artists = reader->ReadLidarrArtists();
  if (!artists) return failWrap("read lidarr artists", artists.error());
  leaveUnreadable(*reader, "Artists");
  IdMap artistMap;
  MediaLookup artistLookup(*db_.Pool, kMediaTypeArtist);
  auto artistKey = [&](size_t i) -> std::optional<std::string> {
    const LidarrArtist& artist = (*artists)[i];
    if (artist.ForeignArtistID.empty() || artist.Name.empty()) return std::nullopt;
    auto extIDs = musicBrainzIDs(artist.ForeignArtistID);
    if (!extIDs) return std::nullopt;
    return std::move(*extIDs);
  };
  mediaPass(ctx, artistLookup, "lidarr", "artists", artists->size(), artistKey, [&](size_t i) {
    const LidarrArtist& artist = (*artists)[i];
    if (artist.ForeignArtistID.empty() || artist.Name.empty()) {
      leave("Artists", why::kNoIDOrTitle);
      return;
    }

    auto extIDs = musicBrainzIDs(artist.ForeignArtistID);
    if (!extIDs) {
      log::error("failed to import artist", {{"name", artist.Name}, {"error", extIDs.error().message}});
      ++report_.Errors;
      leave("Artists", why::kFailed);
      return;
    }
    if (auto [found, ok] = artistLookup.find(ctx, *extIDs); ok) {
      mapTo(artistMap, artist.ID, found);
      leave("Artists", why::kInTarget);
      return;
    }

    const std::string images = safeJSON(artist.Images);
    InsertResult inserted =
        insertReturningID(ctx, kInsertArtist,
                          {artist.Name, kStatusUnavailable, artist.Monitored, *extIDs, images,
                           mapFolderID(folderMap, artist.RootFolderPath)});
    if (!inserted) {
      log::error("failed to import artist", {{"name", artist.Name}, {"error", inserted.error().message}});
      ++report_.Errors;
      leave("Artists", why::kFailed);
      return;
    }
    if (*inserted) {
      artistLookup.remember(*extIDs, **inserted);
      mapTo(artistMap, artist.ID, **inserted);
      noteMediaInserted(ctx);
    } else {
      leave("Artists", why::kInTarget);
    }
  });
  if (stop_) return stopped();

  // Albums: a new album is linked to its artist when that artist is known.
  refreshStatistics(ctx, kMediaTypeArtist);
  auto albums = reader->ReadLidarrAlbums();
  if (!albums) return failWrap("read lidarr albums", albums.error());
  leaveUnreadable(*reader, "Albums");
  MediaLookup albumLookup(*db_.Pool, kMediaTypeAlbum);
  auto albumKey = [&](size_t i) -> std::optional<std::string> {
    const LidarrAlbum& album = (*albums)[i];
    if (album.ForeignAlbumID.empty() || album.Title.empty()) return std::nullopt;
    auto extIDs = musicBrainzIDs(album.ForeignAlbumID);
    if (!extIDs) return std::nullopt;
    return std::move(*extIDs);
  };
  mediaPass(ctx, albumLookup, "lidarr", "albums", albums->size(), albumKey, [&](size_t i) {
    const LidarrAlbum& album = (*albums)[i];
    if (album.ForeignAlbumID.empty() || album.Title.empty()) {
      ++report_.Albums.Skipped;
      leave("Albums", why::kNoIDOrTitle);
      return;
    }

    auto extIDs = musicBrainzIDs(album.ForeignAlbumID);
    if (!extIDs) {
      log::error("failed to import album", {{"title", album.Title}, {"error", extIDs.error().message}});
      ++report_.Errors;
      leave("Albums", why::kFailed);
      return;
    }
    if (auto [found, ok] = albumLookup.find(ctx, *extIDs); ok) {
      mapTo(lidarrAlbumMap, album.ID, found);
      ++report_.Albums.Skipped;
      leave("Albums", why::kInTarget);
      return;
    }

    InsertResult inserted = insertReturningID(
        ctx, kInsertAlbum, {album.Title, zeroIfNil(album.Year), kStatusUnavailable, album.Monitored, *extIDs});
    if (!inserted) {
      log::error("failed to import album", {{"title", album.Title}, {"error", inserted.error().message}});
      ++report_.Errors;
      leave("Albums", why::kFailed);
      return;
    }
    if (!*inserted) {
      ++report_.Albums.Skipped;
      leave("Albums", why::kInTarget);
      return;
    }
    const int64_t albumID = **inserted;
    albumLookup.remember(*extIDs, albumID);
    mapTo(lidarrAlbumMap, album.ID, albumID);
    if (auto artist = artistMap.find(album.ArtistID); artist != artistMap.end()) {
      // A missing link is not worth failing the album for.
      (void)writeExec(ctx, kInsertArtistAlbum, {artist->second, albumID});
    }
    ++report_.Albums.Imported;
    noteMediaInserted(ctx);
  });
  if (stop_) return stopped();

  // Track files, each attached to its album's target row.
  refreshStatistics(ctx, kMediaTypeAlbum);
  auto trackFiles = reader->ReadTrackFiles();
  if (!trackFiles) {
    log::error("failed to read track files", {{"error", trackFiles.error().message}});
    ++report_.Errors;
    return {};
  }
  leaveUnreadable(*reader, "TrackFiles");
  importFiles(ctx, {"lidarr", "track files", kInsertTrackFile, kMarkAlbumAvailable, "failed to import track file", kMediaTypeAlbum},
              lidarrAlbumMap, *trackFiles, &TrackFile::AlbumID);

  return {};
}

}  // namespace orvel::migrate
