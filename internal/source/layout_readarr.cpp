// Readarr's own database: its books (their authors in AuthorMetadata,
// overviews on their editions) and the book files.
#include "source/layout_build.hpp"

namespace orvel::source::layouts {

// Selects the books with author, quality profile and edition details gathered through up to five
// LEFT JOINs. Each join is added only when its flag says the columns exist, and the expressions
// that depend on it test the same flag.
rows::Opened<ReadarrBook> readReadarrBooks(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"Books", "Authors", "AuthorMetadata", "Editions"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "Books", column); };

  // The book's author: the Authors row that shares its AuthorMetadataId
  // (its own AuthorId in older releases), and that author's name.
  const bool byMetadata =
      c.has("Books", "AuthorMetadataId") && c.has("Authors", "AuthorMetadataId") && c.has("Authors", "Id");
  // Kept as Sources and not yet as text, because it is used three ways: empty() decides whether
  // authors can be joined, any() gives the join condition, and orDefault() gives the selected id.
  const Sources authorIDs = own("AuthorId").add(byMetadata, quoted("AuthorOf", "AuthorId"));
  const bool author = !authorIDs.empty() && c.has("Authors", "Id");
  // AuthorMetadata is reached through the joined Authors row, so it cannot be used unless author
  // holds.
  const bool authorMetadata = author && c.has("Authors", "AuthorMetadataId") && c.has("AuthorMetadata", "Id");
  const std::string authorName =
      Sources(c)
          .add(authorMetadata && c.has("AuthorMetadata", "Name"), c.col("AuthorMetadata", "Name"))
          .add(author && c.has("Authors", "Name"), c.col("Authors", "Name"))
          .orDefault("''");

  // Overview and images of the book's monitored edition, else of its first.
  const bool edition = c.has("Editions", "Id") && c.has("Editions", "BookId");
  // The book's own column is offered first, then that of the chosen edition. The alias Edition is
  // the single joined row, as distinct from the Editions table that the subquery groups over.
  auto described = [&](std::string_view column) {
    return own(column).add(edition && c.has("Editions", column), c.colAs("Edition", "Editions", column));
  };
  // For a book with editions 4, 7 and 9 of which 7 and 9 are monitored, the CASE gives NULL, 7 and
  // 9, and min picks 7. With none monitored it gives only NULLs, and COALESCE falls back to 4, the
  // lowest id.
  const std::string chosenEdition = c.has("Editions", "Monitored")
                                        ? "COALESCE(min(CASE WHEN " + c.col("Editions", "Monitored") +
                                              R"( = 1 THEN "Editions"."Id" END), min("Editions"."Id")))"
                                        : R"(min("Editions"."Id"))";

  // The joins depend on each other in this order: Authors may read AuthorOf, AuthorMetadata reads
  // Authors, and Edition reads EditionOf. AuthorOf and EditionOf are grouped so that they match a
  // book at most once; two authors 3 and 8 with the same metadata id yield only 3 and do not
  // double the book. The quality profile is the book's own, else its author's.
  const std::string sql = joinSQL(
      {"SELECT " + selectList({own("Id").bare(quoted("Books", "Id")), own("ForeignBookId").orDefault("''"),
                               own("Title").bare(quoted("Books", "Title")), authorIDs.orDefault("0"), authorName,
                               own("Monitored").bare(quoted("Books", "Monitored")),
                               own("QualityProfileId")
                                   .add(author && c.has("Authors", "QualityProfileId"), c.col("Authors", "QualityProfileId"))
                                   .orDefault("0"),
                               described("Overview").orDefault("''"), described("Images").orDefault("'[]'")}),
       R"(FROM "Books")",
       byMetadata ? R"(LEFT JOIN (SELECT "AuthorMetadataId" AS "MetadataId", min("Id") AS "AuthorId" FROM "Authors" )"
                    R"(GROUP BY "AuthorMetadataId") AS "AuthorOf" ON "AuthorOf"."MetadataId" = "Books"."AuthorMetadataId")"
                  : "",
       author ? R"(LEFT JOIN "Authors" ON "Authors"."Id" = )" + authorIDs.any() : "",
       authorMetadata ? R"(LEFT JOIN "AuthorMetadata" ON "AuthorMetadata"."Id" = "Authors"."AuthorMetadataId")" : "",
       edition ? R"(LEFT JOIN (SELECT "BookId" AS "BookId", )" + chosenEdition +
                     R"( AS "EditionId" FROM "Editions" GROUP BY "BookId") AS "EditionOf" ON "EditionOf"."BookId" = "Books"."Id" )"
                     R"(LEFT JOIN "Editions" AS "Edition" ON "Edition"."Id" = "EditionOf"."EditionId")"
               : "",
       c.orderBy("Books")});
  using R = ReadarrBook;
  // The author's id and name are the fourth and fifth columns, between Title and Monitored, and
  // the members follow that order.
  return prepareBuilt<R>(db, context, sql,
                    {&R::ID, &R::ForeignBookID, &R::Title, &R::AuthorID, &R::AuthorName, &R::Monitored,
                     &R::QualityProfileID, &R::Overview, &R::Images});
}

// Selects the book files. Unlike the book query it needs no joins, since the one value taken from
// another table comes from a subquery.
rows::Opened<BookFile> readBookFiles(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"BookFiles", "Editions"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  auto own = [&](std::string_view column) { return Sources(c).column(c, "BookFiles", column); };

  // The book of the file's edition.
  const bool byEdition = c.has("BookFiles", "EditionId") && c.has("Editions", "Id") && c.has("Editions", "BookId");
  // The file's own BookId is offered first. A file whose edition no longer exists gets NULL from
  // the subquery, and so the default 0.
  const std::string bookID =
      own("BookId")
          .add(byEdition, R"((SELECT "Editions"."BookId" FROM "Editions" WHERE "Editions"."Id" = "BookFiles"."EditionId"))")
          .orDefault("0");

  // The path is the file's own Path or an empty string; it is not assembled from a folder and
  // RelativePath.
  const std::string sql = joinSQL(
      {"SELECT " +
      selectList({own("Id").bare(quoted("BookFiles", "Id")), bookID, own("RelativePath").orDefault("''"),
                  own("Path").orDefault("''"), own("Size").orDefault("0"), own("Quality").orDefault("'{}'"),
                  own("DateAdded").orDefault("''")}),
       R"(FROM "BookFiles")", c.orderBy("BookFiles")});
  using R = BookFile;
  return withQualityNames<R>(db, context, "readarr", sql,
                             {&R::ID, &R::BookID, &R::RelativePath, &R::Path, &R::Size, &R::Quality, &R::DateAdded});
}

}  // namespace orvel::source::layouts
