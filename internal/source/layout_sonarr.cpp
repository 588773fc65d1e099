// Sonarr's own database: its series and their episode files.
#include "source/layout_build.hpp"

namespace orvel::source::layouts {

// Selects the series from their own table; no metadata join is involved. Columns that a schema may
// lack carry a literal default, while Id, TvdbId, Title and Monitored are given the plain column
// name instead.
rows::Opened<SonarrSeries> readSonarrSeries(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"Series", "RootFolders"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "Series", column); };
  const FolderColumns folder = folderColumns(c, "Series");
  // Held in a variable because SortTitle uses the same expression as its default.
  const std::string title = own("Title").bare(quoted("Series", "Title"));

  // Tags and Images default to an empty JSON array and not to an empty string, so their text has
  // the same form whether or not the column exists.
  const std::string sql = joinSQL(
      {"SELECT " +
      selectList({own("Id").bare(quoted("Series", "Id")), own("TvdbId").bare(quoted("Series", "TvdbId")), title,
                  own("SortTitle").orDefault(title), own("Year").orDefault("0"), own("Status").orDefault("''"),
                  own("Monitored").bare(quoted("Series", "Monitored")), profileColumn(c, "Series"), folder.root,
                  own("Tags").orDefault("'[]'"), own("Overview").orDefault("''"), own("Images").orDefault("'[]'"),
                  own("Runtime").orDefault("0"), folder.folder}),
       R"(FROM "Series")", c.orderBy("Series")});
  using R = WithFolder<SonarrSeries>;
  using S = SonarrSeries;
  // Thirteen columns fill the series and the fourteenth fills FolderPath in the wrapper. Keep both
  // lists in step when adding a column.
  return withRootFolders<S>(db, context, c, sql,
                            {&S::ID, &S::TVDBID, &S::Title, &S::SortTitle, &S::Year, &S::Status,
                                        &S::Monitored, &S::QualityProfileID, &S::RootFolderPath, &S::Tags,
                                        &S::Overview, &S::Images, &S::Runtime, &R::FolderPath});
}

// Selects the episode files, reading the path either as one column or as two parts to be joined
// after the read. SeriesId and SeasonNumber have no literal default, so they are not replaced by a
// made-up 0.
rows::Opened<EpisodeFile> readEpisodeFiles(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"EpisodeFiles", "Series"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "EpisodeFiles", column); };

  // Sonarr v3 and v4 (and v2 from schema 57): the series' folder and the
  // file's path below it, where the file keeps no absolute path of its own
  // (or leaves it NULL); v2 before schema 57 kept an absolute Path.
  const bool underSeries = c.has("EpisodeFiles", "SeriesId") && c.has("EpisodeFiles", "RelativePath") &&
                           c.has("Series", "Id") && c.has("Series", "Path");
  // The series' folder is passed as the parent and RelativePath as the part below it. They are
  // used under the same flag that adds the Series join.
  const FilePathColumns path =
      filePathColumns(c, "EpisodeFiles", underSeries, c.col("Series", "Path"), c.col("EpisodeFiles", "RelativePath"));

  // A LEFT JOIN keeps files whose series row is missing; the series' Path is then NULL. The parent
  // expression stays last so that the earlier columns have the same positions in both calls below.
  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare(quoted("EpisodeFiles", "Id")), own("SeriesId").bare(quoted("EpisodeFiles", "SeriesId")),
                               own("SeasonNumber").bare(quoted("EpisodeFiles", "SeasonNumber")),
                               own("RelativePath").orDefault("''"), path.column, own("Size").orDefault("0"),
                               own("Quality").orDefault("'{}'"), own("DateAdded").orDefault("''"), path.parent}),
       R"(FROM "EpisodeFiles")",
       underSeries ? R"(LEFT JOIN "Series" ON "Series"."Id" = "EpisodeFiles"."SeriesId")" : "",
       c.orderBy("EpisodeFiles")});
  using R = EpisodeFile;
  // An empty parent means the path is complete in one column, so plain EpisodeFile rows will do.
  if (path.parent.empty())
    return withQualityNames<R>(db, context, "sonarr", sql,
                               {&R::ID, &R::SeriesID, &R::SeasonNumber, &R::RelativePath, &R::Path, &R::Size,
                                &R::Quality, &R::DateAdded});
  using W = WithPathParts<R>;
  // Here the path arrives as GivenPath and ParentPath in the wrapper, so the row type W is passed
  // as well as R. All the other members sit in the same order as in the call above.
  return withQualityNames<R, W>(db, context, "sonarr", sql,
                                {&R::ID, &R::SeriesID, &R::SeasonNumber, &R::RelativePath, &W::GivenPath, &R::Size,
                                 &R::Quality, &R::DateAdded, &W::ParentPath});
}

}  // namespace orvel::source::layouts
