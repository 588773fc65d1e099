// Radarr's own database: its movies (v4 and v5 keep their titles and ids
// in MovieMetadata) and their movie files.
#include "source/layout_build.hpp"

namespace orvel::source::layouts {

// Selects the movies from either schema generation with one statement, choosing for each column
// between MovieMetadata and the movie's own row. The result order has to match the member list in
// the final call, since nothing else ties a column to its member.
rows::Opened<RadarrMovie> readRadarrMovies(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"Movies", "MovieMetadata", "RootFolders"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "Movies", column); };

  // Title, ids and descriptions: MovieMetadata in Radarr v4 (from schema
  // 207) and v5, the movie's own row in v3.
  const bool metadata = c.has("Movies", "MovieMetadataId") && c.has("MovieMetadata", "Id");
  // MovieMetadata is offered first and Movies second. The metadata flag is tested here too,
  // because the table can be present while the link to it is not.
  auto meta = [&](std::string_view column) {
    return Sources(c).add(metadata && c.has("MovieMetadata", column), c.col("MovieMetadata", column))
        .column(c, "Movies", column);
  };
  const FolderColumns folder = folderColumns(c, "Movies");
  // Kept as a string because it is used twice: as the title itself and as the default for
  // SortTitle, so a movie without a sort title sorts under its title.
  const std::string title = meta("Title").bare(quoted("Movies", "Title"));
  // Radarr v3 to v5 keep no HasFile: a movie has one when MovieFileId is not 0.
  const std::string hasFile =
      own("HasFile")
          .add(c.has("Movies", "MovieFileId"), "(COALESCE(" + c.col("Movies", "MovieFileId") + ", 0) <> 0)")
          .orDefault("0");

  // For hasFile, a MovieFileId of 12 gives 12 <> 0, which is true. A NULL is first turned into 0
  // and gives false, not NULL.
  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare(quoted("Movies", "Id")), meta("TmdbId").bare(quoted("Movies", "TmdbId")), title,
                               meta("SortTitle").orDefault(title), meta("Year").orDefault("0"),
                               meta("Status").orDefault("''"), own("Monitored").bare(quoted("Movies", "Monitored")),
                               profileColumn(c, "Movies"), folder.root, hasFile, own("MovieFileId").orDefault("0"),
                               meta("Overview").orDefault("''"), meta("Images").orDefault("'[]'"),
                               meta("Runtime").orDefault("0"), folder.folder}),
       R"(FROM "Movies")",
       metadata ? R"(LEFT JOIN "MovieMetadata" ON "MovieMetadata"."Id" = "Movies"."MovieMetadataId")" : "",
       c.orderBy("Movies")});
  using R = WithFolder<RadarrMovie>;
  using S = RadarrMovie;
  // The last column goes to FolderPath in the WithFolder wrapper, the others to the movie itself.
  return withRootFolders<S>(db, context, c, sql,
                            {&S::ID, &S::TMDBID, &S::Title, &S::SortTitle, &S::Year, &S::Status,
                                        &S::Monitored, &S::QualityProfileID, &S::RootFolderPath, &S::HasFile,
                                        &S::MovieFileID, &S::Overview, &S::Images, &S::Runtime, &R::FolderPath});
}

// Selects the movie files, with a path that may have to be put together from the movie's folder
// and the file's relative path. Which of two row shapes is read depends on whether that needs a
// parent column.
rows::Opened<MovieFile> readMovieFiles(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"MovieFiles", "Movies"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "MovieFiles", column); };

  // Two of these columns make the join possible and the other two supply the parts of the path.
  // Without all four the join is left out.
  const bool underMovie = c.has("MovieFiles", "MovieId") && c.has("MovieFiles", "RelativePath") &&
                          c.has("Movies", "Id") && c.has("Movies", "Path");
  // Returns the path expression and, where the parts are to be read separately, a parent
  // expression. An empty parent is the signal tested below.
  const FilePathColumns path =
      filePathColumns(c, "MovieFiles", underMovie, c.col("Movies", "Path"), c.col("MovieFiles", "RelativePath"));

  // The parent comes last, so the seven columns before it keep their positions in both row shapes.
  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare(quoted("MovieFiles", "Id")), own("MovieId").bare(quoted("MovieFiles", "MovieId")),
                               own("RelativePath").orDefault("''"), path.column, own("Size").orDefault("0"),
                               own("Quality").orDefault("'{}'"), own("DateAdded").orDefault("''"), path.parent}),
       R"(FROM "MovieFiles")", underMovie ? R"(LEFT JOIN "Movies" ON "Movies"."Id" = "MovieFiles"."MovieId")" : "",
       c.orderBy("MovieFiles")});
  using R = MovieFile;
  // No parent column: the path expression is read straight into Path and the list has seven
  // members.
  if (path.parent.empty())
    return withQualityNames<R>(db, context, "radarr", sql,
                               {&R::ID, &R::MovieID, &R::RelativePath, &R::Path, &R::Size, &R::Quality, &R::DateAdded});
  using W = WithPathParts<R>;
  // With a parent there are eight members, and the two path parts land in the wrapper as GivenPath
  // and ParentPath. Path itself is not filled by the SELECT in this case.
  return withQualityNames<R, W>(db, context, "radarr", sql,
                                {&R::ID, &R::MovieID, &R::RelativePath, &W::GivenPath, &R::Size, &R::Quality,
                                 &R::DateAdded, &W::ParentPath});
}

}  // namespace orvel::source::layouts
