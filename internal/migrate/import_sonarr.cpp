// One Sonarr database: its profiles, folders and tags, its series as media
// rows of type "series", its episode files, and its blocklist. The anime
// instance tags what it inserts or finds with "anime" and adopts nothing.
#include "migrate/import_util.hpp"
#include "migrate/migrator.hpp"
#include "source/application_check.hpp"
#include "util/log.hpp"
#include "util/progress.hpp"

namespace orvel::migrate {
namespace {

constexpr db::Statement kInsertSeries{
    "sonarr_insert_series",
    "INSERT INTO media (media_type, title, sort_title, year, status, monitored, external_ids, metadata, images, "
    "quality_profile_id, root_folder_id) VALUES ('series', $1, $2, $3, $4, $5, $6::jsonb, '{}', $7::jsonb, $8, $9) "
    "ON CONFLICT DO NOTHING RETURNING id"};

// Many series in one statement, as kInsertSeries row by row: ids drawn in
// the order given, each row's ordinal with its id, NULL for a row not stored.
constexpr db::Statement kInsertSeriesMany{
    "sonarr_insert_series_many",
    "WITH b AS (SELECT nextval('media_id_seq') AS id, r.* FROM (SELECT * FROM unnest($1::text[], $2::text[], "
    "$3::text[], $4::text[], $5::text[], $6::text[], $7::text[], $8::text[], $9::text[]) WITH ORDINALITY AS "
    "u(title, sort_title, year, status, monitored, external_ids, images, quality_profile_id, root_folder_id, n) "
    "ORDER BY n) r), ins AS (INSERT INTO media (id, media_type, title, sort_title, year, status, monitored, "
    "external_ids, metadata, images, quality_profile_id, root_folder_id) SELECT id, 'series'::media_type, title, "
    "sort_title, year::integer, status::media_status, monitored::boolean, external_ids::jsonb, '{}'::jsonb, "
    "images::jsonb, quality_profile_id::integer, root_folder_id::integer FROM b ORDER BY n ON CONFLICT DO NOTHING "
    "RETURNING id) SELECT b.n, ins.id FROM b LEFT JOIN ins ON ins.id = b.id ORDER BY b.n"};

constexpr db::Statement kInsertEpisodeFile{
    "sonarr_insert_episode_file",
    "INSERT INTO media_files (media_id, media_type, path, file_name, file_size, quality) "
    "VALUES ($1, 'series', $2, $3, $4, $5::jsonb) ON CONFLICT (media_id, media_type, path) DO NOTHING RETURNING id"};

constexpr db::Statement kSeriesAvailable{"sonarr_series_available",
                                         "UPDATE media SET status = 'available' WHERE id = $1 AND media_type = 'series'"};

}  // namespace

Status Migrator::importSonarr(const Context& ctx, const std::string& dbPath, bool isAnime) {
  auto opened = openSource(dbPath, "sonarr");
  if (!opened) return std::unexpected(opened.error());
  // The reader closes itself when it goes out of scope, on every path.
  source::ArrReader reader = std::move(*opened);
  // The files are opened (counted, their first chunk read) on a thread of
  // their own from here on, while the rest is stored: the layout is found
  // out first, as the first read would.
  (void)reader.isAppDatabase();
  auto filesAhead = reader.openAhead(&source::ArrReader::StreamEpisodeFiles, readChunkRows_);

  const auto [profileMap, folderMap, tagMap] = importSharedEntities(ctx, reader, "series", "sonarr");
  if (stop_) return stopped();

  const int64_t animeTagID = isAnime ? animeTag(ctx) : 0;

  auto series = reader.StreamSonarrSeries(readChunkRows_);
  if (!series) return failWrap("read sonarr series", series.error());
  std::span<source::SonarrSeries> seriesChunk;  // the chunk being imported

  IdMap& seriesMap = isAnime ? sonarrAnimeSeriesMap : sonarrSeriesMap;
  MediaLookup lookup(*db_.Pool, "series");
  MediaPass pass{"Series", &report_.Series, &seriesMap, kInsertSeries, kInsertSeriesMany, "failed to import series", "title"};
  pass.item = [&](size_t i) {
    const source::SonarrSeries& s = seriesChunk[i];
    MediaItem item;
    item.sourceID = s.ID;
    item.label = s.Title;
    if (s.TVDBID == 0 || s.Title.empty()) item.skip = why::kNoIDOrTitle;
    else item.key = numericExternalID("tvdb", s.TVDBID);
    return item;
  };
  pass.values = [&](size_t i, const std::string& extIDs) -> MediaValues {
    const source::SonarrSeries& s = seriesChunk[i];
    countDefaulted("Series", s.Defaulted);
    const std::string& sortTitle = s.SortTitle.empty() ? s.Title : s.SortTitle;
    return {mediaValue(s.Title), mediaValue(sortTitle), mediaValue(zeroIfNil(s.Year)), mediaValue("unavailable"),
            mediaValue(s.Monitored), mediaValue(extIDs), mediaValue(jsonValue(s.Images, "Series", "Images", "[]")),
            mediaValue(mapProfileID(profileMap, s.QualityProfileID)),
            mediaValue(mapFolderID(folderMap, s.RootFolderPath))};
  };
  // The anime instance adopts only what it inserted itself, in this run or
  // an earlier one: what it finds of another's keeps its own files.
  if (isAnime) pass.notOwned = why::kOtherInstance;
  pass.found = [&](size_t i, int64_t foundID) {
    const source::SonarrSeries& s = seriesChunk[i];
    if (!isAnime) {
      mapTo(seriesMap, s.ID, foundID);
      return;
    }
    if (animeTagID > 0) addTagToMedia(ctx, foundID, "series", animeTagID);
    log::debug("anime dedup: series already exists", {{"title", s.Title}, {"tvdb", s.TVDBID}});
  };
  pass.inserted = [&](size_t i, int64_t mediaID) {
    if (isAnime && animeTagID > 0) addTagToMedia(ctx, mediaID, "series", animeTagID);
    applyArrTags(ctx, "Series", seriesChunk[i].Tags, mediaID, "series", tagMap);
  };
  if (auto read = findOrInsertMediaRows(ctx, pass, lookup, isAnime ? "sonarr-anime" : "sonarr", "series", *series, seriesChunk); !read)
    return failWrap("read sonarr series", read.error());
  if (stop_) return stopped();

  refreshStatistics(ctx, "series");
  auto files = filesAhead.take();
  const Status filesRead =
      !files ? Status(std::unexpected(files.error()))
             : importFiles(ctx, {isAnime ? "sonarr-anime" : "sonarr", "episode files", kInsertEpisodeFile,
                                 kSeriesAvailable, "failed to import episode file", "series"},
                           seriesMap, *files, &source::EpisodeFile::SeriesID, "EpisodeFiles");
  if (!filesRead) {
    log::error("failed to read episode files", {{"error", filesRead.error().message}});
    ++report_.Errors;
    return {};
  }

  if (stop_) return stopped();
  importBlocklistFromReader(ctx, reader);
  return {};
}

}  // namespace orvel::migrate
