// One Sonarr database: its profiles, folders and tags, its series as media
// rows of type "series", its episode files, and its blocklist. The anime
// instance tags what it inserts or finds with "anime" and adopts nothing.
#include "migrate/import_util.hpp"
#include "migrate/migrator.hpp"
#include "util/log.hpp"
#include "util/progress.hpp"

namespace orvel::migrate {
namespace {

constexpr db::Statement kInsertSeries{
    "sonarr_insert_series",
    "INSERT INTO media (media_type, title, sort_title, year, status, monitored, external_ids, metadata, images, "
    "quality_profile_id, root_folder_id) VALUES ('series', $1, $2, $3, $4, $5, $6::jsonb, '{}', $7::jsonb, $8, $9) "
    "ON CONFLICT DO NOTHING RETURNING id"};

constexpr db::Statement kInsertEpisodeFile{
    "sonarr_insert_episode_file",
    "INSERT INTO media_files (media_id, media_type, path, file_name, file_size, quality) "
    "VALUES ($1, 'series', $2, $3, $4, $5::jsonb) ON CONFLICT (media_id, media_type, path) DO NOTHING RETURNING id"};

constexpr db::Statement kSeriesAvailable{"sonarr_series_available",
                                         "UPDATE media SET status = 'available' WHERE id = $1 AND media_type = 'series'"};

}  // namespace

Status Migrator::importSonarr(const Context& ctx, const std::string& dbPath, bool isAnime) {
  auto opened = ArrReader::NewArrReader(dbPath);
  if (!opened) return failWrap("open sonarr db", opened.error());
  // The reader closes itself when it goes out of scope, on every path.
  ArrReader reader = std::move(*opened);
  if (auto held = checkApplication(reader, "sonarr"); !held) return failWrap("check sonarr db", held.error());

  const auto [profileMap, folderMap, tagMap] = importSharedEntities(ctx, reader, "series", "sonarr");
  if (stop_) return stopped();

  int64_t animeTagID = 0;
  if (isAnime) {
    if (auto id = ensureTag(ctx, "anime")) animeTagID = *id;
  }

  auto series = reader.ReadSonarrSeries();
  if (!series) return failWrap("read sonarr series", series.error());
  leaveUnreadable(reader, "Series");

  IdMap& seriesMap = isAnime ? sonarrAnimeSeriesMap : sonarrSeriesMap;
  MediaLookup lookup(*db_.Pool, "series");
  auto keyOf = [&](size_t i) -> std::optional<std::string> {
    const SonarrSeries& s = (*series)[i];
    if (s.TVDBID == 0 || s.Title.empty()) return std::nullopt;
    return numericExternalID("tvdb", s.TVDBID);
  };
  mediaPass(ctx, lookup, isAnime ? "sonarr-anime" : "sonarr", "series", series->size(), keyOf, [&](size_t i) {
    const SonarrSeries& s = (*series)[i];
    if (s.TVDBID == 0 || s.Title.empty()) {
      ++report_.Series.Skipped;
      leave("Series", why::kNoIDOrTitle);
      return;
    }
    const std::string extIDs = numericExternalID("tvdb", s.TVDBID);
    if (auto [foundID, found] = lookup.find(ctx, extIDs); found) {
      leave("Series", why::kInTarget);
      if (isAnime) {
        if (animeTagID > 0) addTagToMedia(ctx, foundID, "series", animeTagID);
        ++report_.Series.Skipped;
        log::debug("anime dedup: series already exists", {{"title", s.Title}, {"tvdb", s.TVDBID}});
      } else {
        mapTo(seriesMap, s.ID, foundID);
        ++report_.Series.Skipped;
      }
      return;
    }

    const std::string& sortTitle = s.SortTitle.empty() ? s.Title : s.SortTitle;
    const std::string images = safeJSON(s.Images);
    auto inserted = insertReturningID(ctx, kInsertSeries,
                                      {s.Title, sortTitle, zeroIfNil(s.Year), "unavailable", s.Monitored, extIDs, images,
                                       mapProfileID(profileMap, s.QualityProfileID), mapFolderID(folderMap, s.RootFolderPath)});
    if (!inserted) {
      log::error("failed to import series", {{"title", s.Title}, {"error", inserted.error().message}});
      ++report_.Errors;
      leave("Series", why::kFailed);
      return;
    }
    if (!*inserted) {
      ++report_.Series.Skipped;
      leave("Series", why::kInTarget);
      return;
    }
    const int64_t mediaID = **inserted;
    lookup.remember(extIDs, mediaID);
    mapTo(seriesMap, s.ID, mediaID);
    if (isAnime && animeTagID > 0) addTagToMedia(ctx, mediaID, "series", animeTagID);
    applyArrTags(ctx, s.Tags, mediaID, "series", tagMap);
    ++report_.Series.Imported;
    noteMediaInserted(ctx);
  });
  if (stop_) return stopped();

  refreshStatistics(ctx, "series");
  auto files = reader.ReadEpisodeFiles();
  if (!files) {
    log::error("failed to read episode files", {{"error", files.error().message}});
    ++report_.Errors;
    return {};
  }
  leaveUnreadable(reader, "EpisodeFiles");
  importFiles(ctx, {isAnime ? "sonarr-anime" : "sonarr", "episode files", kInsertEpisodeFile, kSeriesAvailable,
                    "failed to import episode file", "series"},
              seriesMap, *files, &EpisodeFile::SeriesID);

  if (stop_) return stopped();
  importBlocklistFromReader(ctx, reader);
  return {};
}

}  // namespace orvel::migrate
