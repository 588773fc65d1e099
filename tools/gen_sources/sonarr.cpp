// Sonarr (and its anime instance): series, episode files, blocklist.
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

// Builds the whole series list in memory first, then writes it and the episode files in the layout
// of f. Values that both layouts share must be drawn from rng in the same order whatever the
// layout, so a new draw made for one layout alone has to use extra.
SeriesLibrary writeSonarr(SourceFile& f, Rng& rng, const SonarrPlan& plan) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  const AppQualities& aq = sonarrQualities();
  std::vector<Profile> profiles = chooseProfiles(rng, aq, plan.anime ? "Anime \"Best\" (日本語)" : "Kids' Shows");
  std::vector<std::string> folders = plan.anime ? chooseSome(rng, {"/anime", "/mnt/media/anime", "/data/anime-archive"}, 2, 3)
                                                : chooseSome(rng, {"/tv", "/mnt/media/tv", "/data/tv-4k"}, 2, 3);
  std::vector<std::string> labels = chooseSome(rng, {"4k", "kids", "hdr", "archive", "requested", "family", "ongoing", "watchlist"}, 3, 6);
  // Added before writeTags() and tagsFor() run, so that the label gets an id, the last one, and
  // can be drawn for a series.
  if (plan.anime) labels.push_back("anime");

  // Draws from extra because the fixed layout skips this table; a draw from rng would shift the
  // later ones.
  if (layout == Layout::Real) writeVersionInfo(f, extra, 217);
  writeQualityTables(f, aq, profiles, true);
  writeRootFolders(f, folders);
  writeTags(f, labels);

  const size_t n = static_cast<size_t>(plan.seriesCount);
  auto noSort = pickSome(rng, n, 0.03);
  auto yearZero = pickSome(rng, n, 0.02);
  auto odd = pickSome(rng, n, 0.03);
  auto oddRoot = pickSome(rng, n, 0.02);
  auto noImages = pickSome(rng, n, 0.02);
  // Without shareFrom the flags are all false, so the loop below does not dereference the null
  // pointer.
  auto shared = plan.shareFrom ? pickSome(rng, n, 0.2) : std::vector<bool>(n, false);

  // Each series that the anime instance shares is a different one of the
  // normal instance's.
  std::vector<size_t> shareOrder = plan.shareFrom ? shuffled(rng, plan.shareFrom->series.size()) : std::vector<size_t>{};
  size_t nextShare = 0;
  SeriesLibrary lib;
  for (size_t i = 0; i < n; ++i) {
    Series s{};
    s.id = static_cast<int64_t>(i) + 1;
    // When more series are flagged than the other library holds, the rest get an identity of their
    // own: 12 flags against 10 series leave 2.
    if (shared[i] && nextShare < shareOrder.size()) {
      const Series& other = plan.shareFrom->series[shareOrder[nextShare++]];
      s.tvdb = other.tvdb;
      s.title = other.title;
      s.year = other.year;
    } else {
      // Steps of 13 with an offset of at most 12 keep these ids distinct: series 0 of a normal
      // instance lies in 70000 to 70012, series 1 in 70013 to 70025.
      s.tvdb = (plan.anime ? 300000 : 70000) + static_cast<int64_t>(i) * 13 + rng.range(0, 12);
      s.title = odd[i] ? (plan.anime ? rng.pick(kAnimeOdd) : rng.pick(kOddTitles)) : (plan.anime ? animeTitleFrom(rng) : titleFrom(rng));
      s.year = yearZero[i] ? 0 : rng.range(1995, 2024);
    }
    if (!noSort[i]) s.sortTitle = sortTitleOf(s.title);
    s.status = rng.chance(0.6) ? 1 : 0;  // ended, continuing
    s.monitored = rng.chance(0.85);
    s.profile = profiles[rng.below(profiles.size())].id;
    std::string root = rng.pick(folders);
    // Only the root column of the fixed layout shows the extra slash; the path below is built from
    // the bare root.
    s.root = oddRoot[i] ? root + "/" : root;
    s.path = root + "/" + folderName(s.title, s.year);
    s.tags = tagsFor(rng, labels.size());
    s.runtime = plan.anime ? 24 : rng.pick(std::vector<int64_t>{22, 30, 45, 60});
    // Only the real layout writes this time, yet both draw it, which keeps the later draws from
    // rng equal.
    s.added = dateTime(rng);
    if (!noImages[i]) s.images = posterImages("series", s.tvdb, layout);
    lib.series.push_back(std::move(s));
  }

  if (layout == Layout::Fixed) {
    auto ins = f.table(sourcetables::fixed::series());
    for (const auto& s : lib.series)
      ins.row({num(s.id), num(s.tvdb), text(s.title), opt(s.sortTitle), num(s.year), text(s.status == 1 ? "ended" : "continuing"),
               flag(s.monitored), num(s.profile), text(s.root), text(tagsJson(s.tags, layout)),
               text("The story of " + s.title + "."), opt(s.images), num(s.runtime)});
  } else {
    auto ins = f.table(sourcetables::real::series());
    for (const auto& s : lib.series) {
      std::string slug = sortTitleOf(s.title);
      std::replace(slug.begin(), slug.end(), ' ', '-');
      // Two further ids derive from tvdb: 70013 gives 71013 and, after tt, 210039 padded to 7. A
      // braced list is evaluated left to right, so extra is drawn in column order; a series of
      // year 0 draws no date and gets NULL.
      ins.row({num(s.id), num(s.tvdb), num(0), num(s.tvdb + 1000), text("tt" + pad(s.tvdb * 3, 7)), text(s.title), text(slug),
               text(sortTitleOf(s.title)), opt(s.sortTitle), num(s.status), text("The story of " + s.title + "."), opt(s.images),
               text(s.path), flag(s.monitored), flag(true), num(s.runtime), num(plan.anime ? 2 : 0),
               text(extra.pick(std::vector<std::string>{"HBO", "BBC One", "Netflix", "NHK", "AMC"})),
               text(extra.pick(std::vector<std::string>{"TV-14", "TV-MA", "TV-PG"})), num(s.year), num(s.profile),
               text(tagsJson(s.tags, layout)), text(s.added), text(dateTime(extra)),
               s.year > 0 ? text(dateOfYear(extra, s.year)) : Value(Null{})});
    }
  }

  // Episode files: the counts per series vary, their sum is exact; a few
  // belong to series that were deleted since.
  std::vector<int64_t> counts = spread(rng, n, plan.filesPerSeries, plan.filesPerSeries * 2 / 3);
  int64_t total = plan.seriesCount * plan.filesPerSeries;
  // One flag per file, looked up by fileId - 1, so the sum of counts must not exceed total.
  auto orphan = pickSome(rng, static_cast<size_t>(total), 0.02);
  // Only the one for the current layout is filled. emplace() moves the insert in, since Insert
  // deletes its assignment operators.
  std::optional<SourceFile::Insert> fixedIns, realIns;
  if (layout == Layout::Fixed) {
    fixedIns.emplace(f.table(sourcetables::fixed::episodeFiles()));
  } else {
    realIns.emplace(f.table(sourcetables::real::episodeFiles()));
  }
  int64_t fileId = 1;
  for (size_t i = 0; i < n; ++i) {
    const Series& s = lib.series[i];
    for (int64_t j = 0; j < counts[i]; ++j, ++fileId) {
      // Ten episodes make a season: j = 23 is season 3, episode 4, but for anime season 1, episode
      // 24.
      int64_t season = plan.anime ? 1 : 1 + j / 10;
      int64_t episode = plan.anime ? j + 1 : j % 10 + 1;
      int64_t qid = rng.pick(aq.common);
      const Quality& q = qualityOf(aq, qid);
      std::string group = rng.pick(kGroups);
      std::string code = "S" + pad(season, 2) + "E" + pad(episode, 2);
      std::string rel = "Season " + pad(season, 2) + "/" + folderName(s.title, 0) + " - " + code + " - Episode " +
                        std::to_string(episode) + " [" + q.name + "]-" + group + aq.extension;
      // An orphan gets an id above the highest series id, 51 to 55 for 50 series, while its path
      // and title stay those of s.
      int64_t seriesId = orphan[static_cast<size_t>(fileId - 1)] ? plan.seriesCount + 1 + rng.range(0, 4) : s.id;
      std::string quality = fileQuality(aq, qid, rng, layout);
      int64_t size = fileSize(rng, q.resolution);
      std::string added = dateTime(rng);
      if (fixedIns) {
        fixedIns->row({num(fileId), num(seriesId), num(season), text(rel), text(s.path + "/" + rel), num(size), text(quality), text(added)});
      } else {
        Json media = {{"videoCodec", q.resolution >= 2160 ? "x265" : "x264"}, {"audioFormat", "EAC3"}, {"audioChannels", 6},
                      {"resolution", std::to_string(q.resolution)}, {"runTime", "00:" + pad(s.runtime, 2) + ":00"}};
        realIns->row({num(fileId), num(seriesId), num(season), text(rel), num(size), text(added),
                      text(folderName(s.title, 0) + "." + code + "." + q.name + "-" + group), text(group), text(quality),
                      text(dumpJson(media, layout)), text(dumpJson(Json::array({1}), layout)), Value(Null{}), num(0), num(1)});
      }
    }
  }
  // Ends the insert, which finalizes its statement and sends the PostgreSQL rows still buffered
  // before the blocklist and the indexes follow.
  fixedIns.reset();
  realIns.reset();

  std::vector<Blocked> blocked;
  for (const auto& s : lib.series) blocked.push_back({s.id, s.title});
  writeBlocklist(f, rng, extra, aq, blocked, plan.blocklist, true);
  if (layout == Layout::Real) {
    f.exec(sourcetables::real::kSeriesTvdbIdIndex);
    f.exec(sourcetables::real::kEpisodeFilesSeriesIdIndex);
  }
  // Returned even after a failed write; the caller learns of that from failed() or finish().
  return lib;
}

}  // namespace gensrc
