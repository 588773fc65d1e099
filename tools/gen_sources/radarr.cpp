// Radarr (and its anime instance): movies, movie files, blocklist.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "applications.hpp"
#include "blocklist.hpp"
#include "json_texts.hpp"
#include "names.hpp"
#include "qualities.hpp"
#include "shared_tables.hpp"

namespace gensrc {

// The library is drawn into memory first and then written in the layout f asks for, so the draws
// for the movies themselves don't depend on the layout. The order of calls on rng is part of the
// result: a draw added, dropped or moved changes what follows for the same seed. The returned
// library holds the same kind of records that plan.shareFrom supplies to a run.
MovieLibrary writeRadarr(SourceFile& f, Rng& rng, const RadarrPlan& plan) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  const AppQualities& aq = radarrQualities();
  std::vector<Profile> profiles = chooseProfiles(rng, aq, plan.anime ? "Anime Movies – 1080p" : "Director's Cut");
  std::vector<std::string> folders = plan.anime ? chooseSome(rng, {"/anime-movies", "/mnt/media/anime-movies", "/data/anime-films"}, 2, 3)
                                                : chooseSome(rng, {"/movies", "/mnt/media/movies", "/data/movies-4k"}, 2, 3);
  std::vector<std::string> labels = chooseSome(rng, {"4k", "kids", "hdr", "dolby-vision", "requested", "family", "remux", "classics"}, 3, 6);
  if (plan.anime) labels.push_back("anime");

  if (layout == Layout::Real) writeVersionInfo(f, extra, 242);
  writeQualityTables(f, aq, profiles, true);
  writeRootFolders(f, folders);
  writeTags(f, labels);

  const size_t n = static_cast<size_t>(plan.movieCount);
  // The masks are drawn before the loop, one flag per movie. With 100 movies, a rate of 0.03 marks
  // 3 and 0.15 marks 15; with 10 movies, 0.03 would round to 0 and still marks 1.
  auto noSort = pickSome(rng, n, 0.03);
  auto yearZero = pickSome(rng, n, 0.02);
  auto odd = pickSome(rng, n, 0.03);
  auto oddRoot = pickSome(rng, n, 0.02);
  auto noImages = pickSome(rng, n, 0.02);
  auto noFile = pickSome(rng, n, 0.15);
  auto shared = plan.shareFrom ? pickSome(rng, n, 0.2) : std::vector<bool>(n, false);

  // Walking a shuffled order with nextShare takes a movie of the other library at most once, so
  // sharing can't repeat a TMDB id by itself. When the other library runs out, the remaining
  // marked movies get ids and titles of their own.
  std::vector<size_t> shareOrder = plan.shareFrom ? shuffled(rng, plan.shareFrom->movies.size()) : std::vector<size_t>{};
  size_t nextShare = 0;
  MovieLibrary lib;
  int64_t fileId = 0, metadataId = 0;
  for (size_t i = 0; i < n; ++i) {
    Movie m{};
    m.id = static_cast<int64_t>(i) + 1;
    // Radarr keeps metadata of list and collection entries too, so the
    // metadata ids run ahead of the movie ids.
    metadataId += rng.chance(0.05) ? 2 : 1;
    // Steps of 1 or 2 keep these ids rising and distinct. Ids 1 and 3 for two neighbouring movies
    // leave 2 free, and the real layout later fills that gap with a list entry.
    m.metadataId = metadataId;
    if (shared[i] && nextShare < shareOrder.size()) {
      const Movie& other = plan.shareFrom->movies[shareOrder[nextShare++]];
      m.tmdb = other.tmdb;
      m.title = other.title;
      m.year = other.year;
    } else {
      // A position owns a block of seven ids, so two movies drawn here can't collide: without
      // anime, the first gets 1000 to 1006 and the second 1007 to 1013. The unique index on TmdbId
      // relies on this.
      m.tmdb = (plan.anime ? 500000 : 1000) + static_cast<int64_t>(i) * 7 + rng.range(0, 6);
      m.title = odd[i] ? (plan.anime ? rng.pick(kAnimeOdd) : rng.pick(kOddTitles)) : (plan.anime ? animeTitleFrom(rng) : titleFrom(rng));
      m.year = yearZero[i] ? 0 : rng.range(1960, 2024);
    }
    if (!noSort[i]) m.sortTitle = sortTitleOf(m.title);
    // Only a movie without a file can be merely announced. The second draw happens just for those
    // movies, because && stops at a false left side.
    m.status = noFile[i] && rng.chance(0.3) ? 1 : 3;  // announced, released
    m.monitored = rng.chance(0.8);
    m.profile = profiles[rng.below(profiles.size())].id;
    std::string root = rng.pick(folders);
    // The odd trailing slash goes into root alone. The path is built from the plain folder, so it
    // has no double slash, and the real layout, which writes path and not root, doesn't show the
    // oddity.
    m.root = oddRoot[i] ? root + "/" : root;
    m.path = root + "/" + folderName(m.title, m.year);
    m.tags = tagsFor(rng, labels.size());
    m.runtime = rng.range(80, 180);
    m.added = dateTime(rng);
    // File ids count only the movies that have a file, and 0 stands for none. After the loop,
    // fileId is therefore both the number of files and the last id used.
    m.fileId = noFile[i] ? 0 : ++fileId;
    if (!noImages[i]) m.images = posterImages("movies", m.tmdb, layout);
    lib.movies.push_back(std::move(m));
  }

  if (layout == Layout::Fixed) {
    auto ins = f.table(sourcetables::fixed::movies());
    for (const auto& m : lib.movies)
      ins.row({num(m.id), num(m.tmdb), text(m.title), opt(m.sortTitle), num(m.year), text(m.status == 3 ? "released" : "announced"),
               flag(m.monitored), num(m.profile), text(m.root), flag(m.fileId != 0), num(m.fileId),
               text("A film about " + m.title + "."), opt(m.images), num(m.runtime), text(tagsJson(m.tags, layout))});
  } else {
    {
      // The inner block ends this insert before the one for the metadata table is opened.
      auto ins = f.table(sourcetables::real::movies());
      for (const auto& m : lib.movies)
        ins.row({num(m.id), text(m.path), flag(m.monitored), num(m.profile), text(m.added), text(tagsJson(m.tags, layout)),
                 text(dumpJson(Json{{"searchForMovie", false}, {"ignoreEpisodesWithFiles", false}}, layout)), num(m.fileId),
                 num(3), num(m.metadataId), Value(Null{})});
    }
    auto ins = f.table(sourcetables::real::movieMetadata());
    int64_t listTmdb = 900000;
    int64_t expect = 1;
    for (const auto& m : lib.movies) {
      // expect is the next metadata id to write. For movies with ids 1 and 3 the loop first does
      // nothing, then writes row 2 with TMDB id 900000 before the movie's row 3. The title comes
      // from extra, so the gap rows leave rng untouched.
      for (; expect < m.metadataId; ++expect, ++listTmdb) {  // a list entry that is not in the library
        ins.row({num(expect), num(listTmdb), Value(Null{}), text("[]"), text("[]"), text(titleFrom(extra)), Value(Null{}), Value(Null{}),
                 Value(Null{}), num(1), num(1), Value(Null{}), num(0), Value(Null{}), num(0), Value(Null{}), Value(Null{}), Value(Null{}),
                 Value(Null{}), Value(Null{})});
      }
      ++expect;
      Json ratings = {{"tmdb", {{"votes", extra.range(10, 20000)}, {"value", static_cast<double>(extra.range(30, 90)) / 10.0}, {"type", 0}}}};
      // The braces evaluate from left to right, so moving a column that draws from extra changes
      // the data. Images falls back to an empty array because the column is NOT NULL, while an
      // unknown year leaves InCinemas NULL.
      ins.row({num(m.metadataId), num(m.tmdb), text("tt" + pad(m.tmdb * 11, 7)), m.images ? text(*m.images) : text("[]"),
               text(dumpJson(Json::array({"Drama", "Adventure"}), layout)), text(m.title), opt(m.sortTitle), text(sortTitleOf(m.title)),
               text(m.title), num(1), num(m.status), text(dateTime(extra)), num(m.runtime),
               m.year > 0 ? text(dateOfYear(extra, m.year)) : Value(Null{}), num(m.year), text(dumpJson(ratings, layout)),
               text(extra.pick(std::vector<std::string>{"PG", "PG-13", "R", "NR"})), text("Studio " + extra.pick(kNouns)),
               text("A film about " + m.title + "."), num(extra.range(1, 500)), Value(Null{})});
    }
  }

  // One file per movie that has one, and a few whose movie is gone.
  const int64_t withFile = fileId;
  const int64_t orphans = std::max<int64_t>(1, withFile / 50);
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table(sourcetables::fixed::movieFiles()));
  } else {
    ins.emplace(f.table(sourcetables::real::movieFiles()));
  }
  // What is random about a file is drawn before the branch on the layout, so both layouts take the
  // same steps here. The lambda writes through ins, which must still be open.
  auto writeFile = [&](int64_t id, int64_t movieId, const std::string& title, int64_t year, const std::string& path) {
    int64_t qid = rng.pick(aq.common);
    const Quality& q = qualityOf(aq, qid);
    std::string group = rng.pick(kGroups);
    std::string rel = folderName(title, year) + " [" + q.name + "]-" + group + aq.extension;
    std::string quality = fileQuality(aq, qid, rng, layout);
    int64_t size = fileSize(rng, q.resolution);
    std::string added = dateTime(rng);
    if (layout == Layout::Fixed) {
      ins->row({num(id), num(movieId), text(rel), text(path + "/" + rel), num(size), text(quality), text(added)});
    } else {
      Json media = {{"videoCodec", q.resolution >= 2160 ? "x265" : "x264"}, {"audioFormat", "DTS"}, {"audioChannels", 6},
                    {"resolution", std::to_string(q.resolution)}};
      ins->row({num(id), num(movieId), text(rel), num(size), text(added), text(folderName(title, year) + "." + q.name + "-" + group),
                text(dumpJson(media, layout)), text(group), text(quality), text(dumpJson(Json::array({1}), layout)), Value(Null{}),
                Value(Null{}), num(0)});
    }
  };
  for (const auto& m : lib.movies) {
    if (m.fileId != 0) writeFile(m.fileId, m.id, m.title, m.year, m.path);
  }
  // These ids start past the last real ones. With 100 movies and 85 files there is one orphan,
  // file 86 of movie 101, and no movie has that id.
  for (int64_t k = 0; k < orphans; ++k) {
    std::string title = titleFrom(rng);
    writeFile(withFile + 1 + k, plan.movieCount + 1 + k, title, 2001, folders.front() + "/" + folderName(title, 2001));
  }
  // The file insert has to end here, before the blocklist is written and the indexes are created.
  ins.reset();

  std::vector<Blocked> blocked;
  for (const auto& m : lib.movies) blocked.push_back({m.id, m.title});
  writeBlocklist(f, rng, extra, aq, blocked, plan.blocklist, false);
  // The rows are in place by now, so a duplicate TMDB or metadata id would show up as a failing
  // CREATE UNIQUE INDEX and not at the row that caused it.
  if (layout == Layout::Real) {
    f.exec(sourcetables::real::kMovieMetadataTmdbIdIndex);
    f.exec(sourcetables::real::kMoviesMovieMetadataIdIndex);
    f.exec(sourcetables::real::kMovieFilesMovieIdIndex);
  }
  return lib;
}

}  // namespace gensrc
