// Book import: a Readarr database's books become "other" media titled
// "Author - Title", recognised by their ISBN or Goodreads id, and its book
// files become files of their book.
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

constexpr db::Statement kInsertBook{
    "readarr_insert_book",
    "INSERT INTO media (media_type, title, sort_title, status, monitored, external_ids, metadata, images, "
    "root_folder_id) VALUES ('other', $1, $1, $2, $3, $4::jsonb, '{}', $5::jsonb, $6) "
    "ON CONFLICT DO NOTHING RETURNING id"};

// Many books in one statement, as kInsertBook row by row: ids drawn in
// the order given, each row's ordinal with its id, NULL for a row not stored.
constexpr db::Statement kInsertBooksMany{
    "readarr_insert_books_many",
    "WITH b AS (SELECT nextval('media_id_seq') AS id, r.* FROM (SELECT * FROM unnest($1::text[], $2::text[], "
    "$3::text[], $4::text[], $5::text[], $6::text[]) WITH ORDINALITY AS u(title, status, monitored, external_ids, "
    "images, root_folder_id, n) ORDER BY n) r), ins AS (INSERT INTO media (id, media_type, title, sort_title, "
    "status, monitored, external_ids, metadata, images, root_folder_id) SELECT id, 'other'::media_type, title, "
    "title, status::media_status, monitored::boolean, external_ids::jsonb, '{}'::jsonb, images::jsonb, "
    "root_folder_id::integer FROM b ORDER BY n ON CONFLICT DO NOTHING RETURNING id) SELECT b.n, ins.id FROM b "
    "LEFT JOIN ins ON ins.id = b.id ORDER BY b.n"};

constexpr db::Statement kInsertBookFile{
    "readarr_insert_book_file",
    "INSERT INTO media_files (media_id, media_type, path, file_name, file_size, quality) "
    "VALUES ($1, 'other', $2, $3, $4, $5::jsonb) ON CONFLICT (media_id, media_type, path) DO NOTHING RETURNING id"};

constexpr db::Statement kMarkBookAvailable{
    "readarr_mark_book_available", "UPDATE media SET status = 'available' WHERE id = $1 AND media_type = 'other'"};

constexpr const char* kMediaTypeBook = "other";
constexpr const char* kStatusUnavailable = "unavailable";
constexpr const char* kNoExternalIDs = "{}";

// {} without a foreign id; {"isbn": "<id>"} for an ISBN-shaped id, kept as
// written; {"goodreads": "<id>"} otherwise. An id that is not valid UTF-8
// cannot be encoded without altering it, and fails.
Result<std::string> bookExternalIDs(const std::string& foreignID) {
  if (foreignID.empty()) return std::string(kNoExternalIDs);
  try {
    return nlohmann::json{{isISBN(foreignID) ? "isbn" : "goodreads", foreignID}}.dump();
  } catch (const std::exception& e) {
    return fail(std::string("encode external ids: ") + e.what());
  }
}

std::string bookTitle(const source::ReadarrBook& book) {
  if (book.AuthorName.empty()) return book.Title;
  return book.AuthorName + " - " + book.Title;
}

}  // namespace

bool isISBN(const std::string& s) {
  size_t length = 0;
  for (char c : s) {
    if (c != '-' && c != ' ') ++length;
  }
  return length == 10 || length == 13;
}

Status Migrator::importReadarr(const Context& ctx) {
  auto reader = openSource(sources_.Readarr, "readarr");
  if (!reader) return std::unexpected(reader.error());
  // The files are opened (counted, their first chunk read) on a thread of
  // their own from here on, while the rest is stored: the layout is found
  // out first, as the first read would.
  (void)reader->isAppDatabase();
  auto filesAhead = reader->openAhead(&source::ArrReader::StreamBookFiles, readChunkRows_);

  // Books get no profile, folder or tags; the supporting records are still
  // carried over for the target's own use.
  importSharedEntities(ctx, *reader, kMediaTypeBook, "readarr");
  if (stop_) return stopped();

  auto books = reader->StreamReadarrBooks(readChunkRows_);
  if (!books) return failWrap("read readarr books", books.error());
  std::span<source::ReadarrBook> booksChunk;  // the chunk being imported
  MediaLookup lookup(*db_.Pool, kMediaTypeBook);
  MediaPass pass{"Books", &report_.Books, &readarrBookMap, kInsertBook, kInsertBooksMany, "failed to import book", "title"};
  pass.item = [&](size_t i) {
    const source::ReadarrBook& book = booksChunk[i];
    MediaItem item;
    item.sourceID = book.ID;
    item.label = book.Title;
    if (book.Title.empty()) {
      item.skip = why::kNoTitle;
      return item;
    }
    item.key = bookExternalIDs(book.ForeignBookID);
    // Without a foreign id there is nothing to recognise the book by: it is
    // inserted on every run (unless a run of this instance stored it and
    // was stopped before its end: that row is taken instead). A book found
    // in the target keeps its files, unless this instance stored it.
    item.lookUp = !book.ForeignBookID.empty();
    return item;
  };
  pass.notOwned = why::kBookInTarget;
  pass.values = [&](size_t i, const std::string& extIDs) -> MediaValues {
    const source::ReadarrBook& book = booksChunk[i];
    countDefaulted("Books", book.Defaulted);
    return {mediaValue(bookTitle(book)), mediaValue(kStatusUnavailable), mediaValue(book.Monitored),
            mediaValue(extIDs), mediaValue(jsonValue(book.Images, "Books", "Images", "[]")), std::nullopt};
  };
  if (auto read = findOrInsertMediaRows(ctx, pass, lookup, "readarr", "books", *books, booksChunk); !read)
    return failWrap("read readarr books", read.error());
  if (stop_) return stopped();

  refreshStatistics(ctx, kMediaTypeBook);
  auto bookFiles = filesAhead.take();
  const Status filesRead =
      !bookFiles ? Status(std::unexpected(bookFiles.error()))
                 : importFiles(ctx, {"readarr", "book files", kInsertBookFile, kMarkBookAvailable,
                                     "failed to import book file", kMediaTypeBook},
                               readarrBookMap, *bookFiles, &source::BookFile::BookID, "BookFiles");
  // The books without a foreign id that this run stored are not taken up
  // by the next run: it inserts them again, as every run does.
  if (!stop_) settleOwned(ctx);
  if (!filesRead) {
    log::error("failed to read book files", {{"error", filesRead.error().message}});
    ++report_.Errors;
    return {};
  }

  return {};
}

}  // namespace orvel::migrate
