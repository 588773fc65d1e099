// One Radarr database: its profiles, folders and tags, its movies as media
// rows of type "movie" with their source tags, its movie files, and its
// blocklist. The anime instance tags what it inserts or finds with "anime"
// and adopts nothing.
#include "migrate/import_util.hpp"
#include "migrate/migrator.hpp"
#include "source/application_check.hpp"
#include "util/log.hpp"
#include "util/progress.hpp"

namespace orvel::migrate {
namespace {

constexpr db::Statement kInsertMovie{
    "radarr_insert_movie",
    "INSERT INTO media (media_type, title, sort_title, year, status, monitored, external_ids, metadata, images, "
    "quality_profile_id, root_folder_id) VALUES ('movie', $1, $2, $3, $4, $5, $6::jsonb, '{}', $7::jsonb, $8, $9) "
    "ON CONFLICT DO NOTHING RETURNING id"};

// Many movies in one statement, as kInsertMovie row by row: ids drawn in
// the order given, each row's ordinal with its id, NULL for a row not stored.
constexpr db::Statement kInsertMoviesMany{
    "radarr_insert_movies_many",
    "WITH b AS (SELECT nextval('media_id_seq') AS id, r.* FROM (SELECT * FROM unnest($1::text[], $2::text[], "
    "$3::text[], $4::text[], $5::text[], $6::text[], $7::text[], $8::text[], $9::text[]) WITH ORDINALITY AS "
    "u(title, sort_title, year, status, monitored, external_ids, images, quality_profile_id, root_folder_id, n) "
    "ORDER BY n) r), ins AS (INSERT INTO media (id, media_type, title, sort_title, year, status, monitored, "
    "external_ids, metadata, images, quality_profile_id, root_folder_id) SELECT id, 'movie'::media_type, title, "
    "sort_title, year::integer, status::media_status, monitored::boolean, external_ids::jsonb, '{}'::jsonb, "
    "images::jsonb, quality_profile_id::integer, root_folder_id::integer FROM b ORDER BY n ON CONFLICT DO NOTHING "
    "RETURNING id) SELECT b.n, ins.id FROM b LEFT JOIN ins ON ins.id = b.id ORDER BY b.n"};

constexpr db::Statement kInsertMovieFile{
    "radarr_insert_movie_file",
    "INSERT INTO media_files (media_id, media_type, path, file_name, file_size, quality) "
    "VALUES ($1, 'movie', $2, $3, $4, $5::jsonb) ON CONFLICT (media_id, media_type, path) DO NOTHING RETURNING id"};

constexpr db::Statement kMovieAvailable{"radarr_movie_available",
                                        "UPDATE media SET status = 'available' WHERE id = $1 AND media_type = 'movie'"};

}  // namespace

Status Migrator::importRadarr(const Context& ctx, const std::string& dbPath, bool isAnime) {
  auto opened = openSource(dbPath, "radarr");
  if (!opened) return std::unexpected(opened.error());
  // The reader closes itself when it goes out of scope, on every path.
  source::ArrReader reader = std::move(*opened);
  // The files are opened (counted, their first chunk read) on a thread of
  // their own from here on, while the rest is stored: the layout is found
  // out first, as the first read would.
  (void)reader.isAppDatabase();
  auto filesAhead = reader.openAhead(&source::ArrReader::StreamMovieFiles, readChunkRows_);

  const auto [profileMap, folderMap, tagMap] = importSharedEntities(ctx, reader, "movie", "radarr");
  if (stop_) return stopped();

  const int64_t animeTagID = isAnime ? animeTag(ctx) : 0;

  auto movies = reader.StreamRadarrMovies(readChunkRows_);
  if (!movies) return failWrap("read radarr movies", movies.error());
  std::span<source::RadarrMovie> moviesChunk;  // the chunk being imported

  // The movies' own tag lists. A source whose Movies table has no Tags
  // column gives its movies no source tags.
  std::unordered_map<int64_t, std::string> movieTags;
  if (auto lists = reader.ReadMovieTags()) {
    for (auto& [id, list] : *lists) movieTags.emplace(id, std::move(list));
  }

  IdMap& movieMap = isAnime ? radarrAnimeMovieMap : radarrMovieMap;
  MediaLookup lookup(*db_.Pool, "movie");
  MediaPass pass{"Movies", &report_.Movies, &movieMap, kInsertMovie, kInsertMoviesMany, "failed to import movie", "title"};
  pass.item = [&](size_t i) {
    const source::RadarrMovie& m = moviesChunk[i];
    MediaItem item;
    item.sourceID = m.ID;
    item.label = m.Title;
    if (m.TMDBID == 0 || m.Title.empty()) item.skip = why::kNoIDOrTitle;
    else item.key = numericExternalID("tmdb", m.TMDBID);
    return item;
  };
  pass.values = [&](size_t i, const std::string& extIDs) -> MediaValues {
    const source::RadarrMovie& m = moviesChunk[i];
    countDefaulted("Movies", m.Defaulted);
    const std::string& sortTitle = m.SortTitle.empty() ? m.Title : m.SortTitle;
    return {mediaValue(m.Title), mediaValue(sortTitle), mediaValue(zeroIfNil(m.Year)),
            mediaValue(m.HasFile ? "available" : "unavailable"), mediaValue(m.Monitored),
            mediaValue(extIDs), mediaValue(jsonValue(m.Images, "Movies", "Images", "[]")),
            mediaValue(mapProfileID(profileMap, m.QualityProfileID)),
            mediaValue(mapFolderID(folderMap, m.RootFolderPath))};
  };
  // The anime instance adopts only what it inserted itself, in this run or
  // an earlier one: what it finds of another's keeps its own files.
  if (isAnime) pass.notOwned = why::kOtherInstance;
  pass.found = [&](size_t i, int64_t foundID) {
    const source::RadarrMovie& m = moviesChunk[i];
    if (!isAnime) {
      mapTo(movieMap, m.ID, foundID);
      return;
    }
    if (animeTagID > 0) addTagToMedia(ctx, foundID, "movie", animeTagID);
    log::debug("anime dedup: movie already exists", {{"title", m.Title}, {"tmdb", m.TMDBID}});
  };
  pass.inserted = [&](size_t i, int64_t mediaID) {
    const source::RadarrMovie& m = moviesChunk[i];
    if (isAnime && animeTagID > 0) addTagToMedia(ctx, mediaID, "movie", animeTagID);
    if (auto it = movieTags.find(m.ID); it != movieTags.end()) applyArrTags(ctx, "Movies", it->second, mediaID, "movie", tagMap);
  };
  if (auto read = findOrInsertMediaRows(ctx, pass, lookup, isAnime ? "radarr-anime" : "radarr", "movies", *movies, moviesChunk); !read)
    return failWrap("read radarr movies", read.error());
  if (stop_) return stopped();

  refreshStatistics(ctx, "movie");
  auto files = filesAhead.take();
  const Status filesRead =
      !files ? Status(std::unexpected(files.error()))
             : importFiles(ctx, {isAnime ? "radarr-anime" : "radarr", "movie files", kInsertMovieFile,
                                 kMovieAvailable, "failed to import movie file", "movie"},
                           movieMap, *files, &source::MovieFile::MovieID, "MovieFiles");
  if (!filesRead) {
    log::error("failed to read movie files", {{"error", filesRead.error().message}});
    ++report_.Errors;
    return {};
  }

  if (stop_) return stopped();
  importBlocklistFromReader(ctx, reader);
  return {};
}

}  // namespace orvel::migrate
