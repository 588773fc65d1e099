// The book import from a Readarr source: the ISBN shape test, the external
// identifiers and titles of books, book files, and a second run of the same
// source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_rows.hpp"
#include "migrate/migrator.hpp"
#include "migrate_support.hpp"
#include "sqlite_fixture.hpp"

namespace {

using orvel::Context;
using orvel::migrate::Report;
using testmig::LogCapture;
using testmig::Target;
using testrows::rowTexts;
using testsqlite::SqliteFixture;
using Texts = std::vector<std::string>;

using testmig::kAuthorsTable;
using testmig::kBookFilesTable;
using testmig::kBooksTable;
using testmig::readarrSchema;

// Books: title, sort title, status, monitored, ids, metadata, images, root
// folder, year, overview, quality profile.
Texts bookRows(const Target& target) {
  // Books are stored as media of type 'other'. Sorting by id gives the order of insertion, so the
  // rows a test stored beforehand come first. The JSON columns are cast to text, and each row
  // becomes one string with its values joined by | and <NULL> for a missing value.
  return rowTexts(target.query(
      "SELECT title, sort_title, status, monitored, external_ids::text, metadata::text, images::text,"
      " root_folder_id, year, overview, quality_profile_id FROM media WHERE media_type = 'other' ORDER BY id"));
}

// The join brings in the title of the owning book, so a test sees at once whether a file landed on
// the right one.
Texts bookFileRows(const Target& target) {
  return rowTexts(target.query(
      "SELECT m.title, f.media_type, f.path, f.file_name, f.file_size, f.quality::text FROM media_files f"
      " JOIN media m ON m.id = f.media_id AND m.media_type = 'other' ORDER BY f.id"));
}

std::string reportOf(int64_t booksImported, int64_t booksSkipped, int64_t files, int64_t profiles, int64_t folders,
                     int64_t tags, int64_t errors) {
  // The expected text is built with the same String() that the migrator's report uses, so one
  // comparison covers all the counters it prints. Counters without a parameter here keep their
  // defaults.
  Report r;
  r.Books = {booksImported, booksSkipped};
  r.Files.Imported = files;
  r.Profiles.Imported = profiles;
  r.RootFolders.Imported = folders;
  r.Tags.Imported = tags;
  r.Errors = errors;
  return r.String();
}

// isISBN looks only at the length: the id counts as an ISBN when 10 or 13 bytes are left without
// '-' and ' '. Neither digits nor a checksum are examined.
TEST(ImportBooks, IsISBNCountsBytesWithoutHyphensAndBlanks) {
  struct Case {
    std::string id;
    bool isbn;
  };
  // Worked lengths: "goodreads-1234" is 9 letters and 4 digits, so 13 bytes and true, while one
  // digit more makes 14 and false. The tab stays in the count and turns ten digits into 11 bytes;
  // the no-break space is two bytes in UTF-8 and makes 12. Ten hyphens leave nothing.
  const Case cases[] = {
      {"0306406152", true},
      {"0-306-40615-2", true},         // ten digits in hyphenated groups
      {"978 0 306 40615 7", true},     // thirteen digits in blank-separated groups
      {"9780306406157", true},
      {"978-0 306-40615 7", true},     // both separators
      {"abcdefghij", true},            // letters are not examined
      {"ABCDEFGHIJKLM", true},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},  // five two-byte letters: ten bytes
      {" 0306406152 ", true},
      {"", false},
      {"123456789", false},
      {"12345678901", false},
      {"123456789012", false},
      {"12345678901234", false},
      {"----------", false},
      {"030640615\t2", false},         // a tab is no blank
      {"0306406152\xc2\xa0", false},   // nor is a no-break space
      {"12345", false},
      {"goodreads-1234", true},       // thirteen bytes once the hyphen is gone
      {"goodreads-12345", false},
  };
  for (const auto& c : cases) EXPECT_EQ(orvel::migrate::isISBN(c.id), c.isbn) << '"' << c.id << '"';
}

// The source of the main scenario: the comment after each row says what
// becomes of it.
const char* const kReadarrRows = R"sql(
INSERT INTO QualityProfiles (Id, Name, Items, Cutoff) VALUES
  (1, 'Ebook', '[{"quality": {"id": 1, "name": "EPUB"}, "items": [], "allowed": true}]', 1),
  (2, 'Nothing Allowed', '[{"quality": {"id": 1, "name": "EPUB"}, "items": [], "allowed": false}]', 1);
INSERT INTO RootFolders (Id, Path) VALUES (1, '/books');
INSERT INTO Tags (Id, Label) VALUES (1, 'fiction'), (2, 'classics');
INSERT INTO Authors (Id, Name) VALUES (1, 'Jane Austen'), (2, '');

INSERT INTO Books (Id, ForeignBookId, Title, AuthorId, Monitored, QualityProfileId, Overview, Images) VALUES
  (1, '0-306-40615-2', 'Pride', 1, 1, 1, 'An overview', '[{"url": "https://img.example/p.jpg"}]'), -- isbn
  (2, '12345', 'Goodreads Book', 1, 0, 1, NULL, NULL),     -- goodreads
  (3, NULL, 'No Foreign Id', NULL, 1, NULL, NULL, 'none'),  -- {}, no lookup, no author
  (4, 'gr-empty-title', '', 1, 1, NULL, NULL, NULL),       -- skipped
  (5, 'gr-stored', 'Stored Again', 1, 1, NULL, NULL, NULL), -- found: the stored book
  (6, '12345', 'Same Goodreads Id', 1, 1, NULL, NULL, NULL), -- found: book 2
  (7, 'gr-broken', 'Broken', 1, 1, NULL, NULL, '["\u0000"]'),   -- insert fails
  (8, '978 0 306 40615 7', 'Lost Author', 42, 1, NULL, NULL, NULL), -- isbn, author missing
  (9, 'gr-nameless-1', 'Nameless', 2, 0, NULL, NULL, NULL), -- author with an empty name
  (10, 'gr-deleted', 'Deleted Before', 1, 1, NULL, NULL, NULL); -- inserted: the stored one is deleted

INSERT INTO BookFiles (Id, BookId, RelativePath, Path, Size, Quality, DateAdded) VALUES
  (1, 1, 'Pride/Pride.epub', '/books/Jane Austen/Pride/Pride.epub', 1000, '{"quality": {"id": 1}}', '2024-01-01'),
  (2, 1, NULL, '/books/Jane Austen/Pride/Pride.mobi', 2000, NULL, NULL),
  (3, 5, 'stored.epub', '/books/stored.epub', 1, '{}', NULL),         -- book found: no trace
  (4, 6, 'same.epub', '/books/same.epub', 1, '{}', NULL),             -- book found: no trace
  (5, 3, 'rel/No.pdf', NULL, 3, 'plain', NULL),                      -- stored under its relative path
  (6, 2, 'bad.epub', '/books/bad.epub', 4, '{"bad": "\u0000"}', NULL),            -- insert fails
  (7, 7, 'broken.epub', '/books/broken.epub', 1, '{}', NULL),        -- book failed: no trace
  (8, 4, 'empty.epub', '/books/empty.epub', 1, '{}', NULL),          -- book skipped: no trace
  (9, 8, NULL, NULL, 0, '{}', NULL),                                  -- no path: left out
  (10, 1, 'again.epub', '/books/Jane Austen/Pride/Pride.epub', 5, '{}', NULL); -- same path: no row
)sql";

// Three books that are in the target before the import. gr-stored is what book 5 of the source
// finds. The isbn 12345 has the same value as the goodreads id of book 2 under another key and
// must not match it. gr-deleted carries a deleted_at, so book 10 does not find it and is inserted.
void storeExistingRows(const Target& target) {
  target.exec(
      "INSERT INTO media (media_type, title, sort_title, status, monitored, external_ids) VALUES"
      " ('other', 'Stored Book', 'Stored Book', 'unavailable', false, '{\"goodreads\": \"gr-stored\"}'),"
      " ('other', 'Stored As Isbn', 'Stored As Isbn', 'unavailable', false, '{\"isbn\": \"12345\"}')");
  target.exec(
      "INSERT INTO media (media_type, title, sort_title, status, external_ids, deleted_at) VALUES"
      " ('other', 'Deleted Book', 'Deleted Book', 'unavailable', '{\"goodreads\": \"gr-deleted\"}', NOW())");
}

// The stored title is put together from the author's name, " - " and the book's title; books 3, 8
// and 9, with no author, a missing one and one with an empty name, keep the bare title. Of the
// imported books 1 and 3, for which a file was stored, are available; book 2, whose one file
// fails, stays unavailable.
TEST(ImportBooks, BooksAndBookFiles) {
  REQUIRE_TARGET(target);
  storeExistingRows(target);
  SqliteFixture files;
  const std::string source = files.make("readarr.db", readarrSchema() + kReadarrRows);

  LogCapture log;
  auto migrator = target.migrator(testmig::sourcesFor("readarr", source));
  // A failed book or file does not make the import fail: the status still holds success, and the
  // failures show up in the error counter and the log.
  auto status = migrator.importReadarr(Context::background());
  ASSERT_TRUE(status.has_value()) << status.error().message;

  // Books 1, 2, 3, 8, 9, 10 are new; 4, 5, 6 skipped; book 7 and file 6 failed.
  EXPECT_EQ(migrator.report().String(), reportOf(6, 3, 3, 1, 1, 2, 2));
  EXPECT_EQ(target.scalar("SELECT media_type FROM root_folders WHERE path = '/books'"), "other");
  // The profile is tied to the media type of books. The report counts one imported profile out of
  // two: 'Nothing Allowed' has no allowed item.
  EXPECT_EQ(target.scalar("SELECT media_types::text FROM quality_profiles WHERE name = 'Ebook'"), "{other}");

  // The stored "isbn" 12345 is not the "goodreads" 12345 of book 2.
  EXPECT_EQ(bookRows(target),
            (Texts{
                "Stored Book|Stored Book|unavailable|f|{\"goodreads\": \"gr-stored\"}|{}|[]|<NULL>|<NULL>|<NULL>|<NULL>",
                "Stored As Isbn|Stored As Isbn|unavailable|f|{\"isbn\": \"12345\"}|{}|[]|<NULL>|<NULL>|<NULL>|<NULL>",
                "Deleted Book|Deleted Book|unavailable|f|{\"goodreads\": \"gr-deleted\"}|{}|[]|<NULL>|<NULL>|<NULL>|"
                "<NULL>",
                "Jane Austen - Pride|Jane Austen - Pride|available|t|{\"isbn\": \"0-306-40615-2\"}|{}|"
                "[{\"url\": \"https://img.example/p.jpg\"}]|<NULL>|<NULL>|<NULL>|<NULL>",
                "Jane Austen - Goodreads Book|Jane Austen - Goodreads Book|unavailable|f|{\"goodreads\": \"12345\"}|{}|"
                "[]|<NULL>|<NULL>|<NULL>|<NULL>",
                "No Foreign Id|No Foreign Id|available|t|{}|{}|{}|<NULL>|<NULL>|<NULL>|<NULL>",
                "Lost Author|Lost Author|unavailable|t|{\"isbn\": \"978 0 306 40615 7\"}|{}|[]|<NULL>|<NULL>|<NULL>|"
                "<NULL>",
                "Nameless|Nameless|unavailable|f|{\"goodreads\": \"gr-nameless-1\"}|{}|[]|<NULL>|<NULL>|<NULL>|<NULL>",
                "Jane Austen - Deleted Before|Jane Austen - Deleted Before|unavailable|t|{\"goodreads\": "
                "\"gr-deleted\"}|{}|[]|<NULL>|<NULL>|<NULL>|<NULL>",
            }));

  // file_name is the relative path where there is one, and otherwise the last part of the path, as
  // Pride.mobi for file 2. File 5 has no path, so its relative path fills both columns. A NULL
  // quality and the text 'plain', which is no JSON, both become {}.
  EXPECT_EQ(bookFileRows(target),
            (Texts{
                "Jane Austen - Pride|other|/books/Jane Austen/Pride/Pride.epub|Pride/Pride.epub|1000|"
                "{\"quality\": {\"id\": 1}}",
                "Jane Austen - Pride|other|/books/Jane Austen/Pride/Pride.mobi|Pride.mobi|2000|{}",
                "No Foreign Id|other|rel/No.pdf|rel/No.pdf|3|{}",
            }));
  EXPECT_EQ(migrator.readarrBookMap.size(), 6u);  // only the inserted books

  const Texts lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  // rfind with position 0 asks whether the line starts with this text; what follows error= is left
  // open. The logged title is Broken, without the author's name in front.
  EXPECT_EQ(lines[0].rfind("ERROR failed to import book title=Broken error=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("ERROR failed to import book file path=/books/bad.epub error=", 0), 0u) << lines[1];

  // The same source again: only the book without a foreign id is inserted
  // again, with its file; the books found are this source's own, stored
  // by the first import, so their files are looked at again: the failing
  // file of book 2 is tried again and fails again.
  const Texts before = bookRows(target);
  log.clear();
  // A new migrator starts with an empty report, so the counters below describe the second run
  // alone.
  auto again = target.migrator(testmig::sourcesFor("readarr", source));
  status = again.importReadarr(Context::background());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  // Of the ten books one is inserted (3), one fails (7) and the other eight are skipped. The root
  // folder and tags are already there and count as 0, while the profile counts as imported again.
  // The two errors are book 7 and file 6, as before.
  EXPECT_EQ(again.report().String(), reportOf(1, 8, 1, 1, 0, 0, 2));
  Texts after = bookRows(target);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(Texts(after.begin(), after.end() - 1), before);
  EXPECT_EQ(after.back(), "No Foreign Id|No Foreign Id|available|t|{}|{}|{}|<NULL>|<NULL>|<NULL>|<NULL>");
  EXPECT_EQ(bookFileRows(target).size(), 4u);
  // The path is stored twice because each copy of book 3 has its own row for it. In the first run
  // file 10 repeated the path of file 1 within the same book and gave no second row.
  EXPECT_EQ(target.count("SELECT count(*) FROM media_files WHERE path = 'rel/No.pdf'"), 2);
  ASSERT_EQ(log.lines().size(), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.lines()[0].rfind("ERROR failed to import book title=Broken error=", 0), 0u) << log.lines()[0];
  EXPECT_EQ(log.lines()[1].rfind("ERROR failed to import book file path=/books/bad.epub error=", 0), 0u) << log.lines()[1];
}

TEST(ImportBooks, FailedInsertsAreLoggedWithTheBooksOwnTitle) {
  REQUIRE_TARGET(target);
  SqliteFixture files;
  // A title that is not UTF-8 fails in the target; an id that is not UTF-8
  // cannot be encoded; both are logged without the author's name.
  const std::string source = files.make("readarr.db", readarrSchema() + R"sql(
INSERT INTO Authors (Id, Name) VALUES (1, 'Some Author');
INSERT INTO Books (Id, ForeignBookId, Title, AuthorId, Monitored) VALUES
  (1, 'gr-1', CAST(X'426164FF' AS TEXT), 1, 1),
  (2, CAST(X'6772FF32' AS TEXT), 'Bad Id', 1, 1),
  (3, 'gr-3', 'Fine', 1, 1);
)sql");
  LogCapture log;
  auto migrator = target.migrator(testmig::sourcesFor("readarr", source));
  auto status = migrator.importReadarr(Context::background());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(migrator.report().String(), reportOf(1, 0, 0, 0, 0, 0, 2));
  // The third book still arrives, so a failure before it neither stops the loop nor spoils its
  // insert.
  EXPECT_EQ(target.scalar("SELECT string_agg(title, ',') FROM media"), "Some Author - Fine");
  const Texts lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  // The title is quoted here because of the byte that is not printable, written as \xff, and in
  // the next line because of the blank; a plain word like Broken in the test above stands without
  // quotes.
  EXPECT_EQ(lines[0].rfind("ERROR failed to import book title=\"Bad\\xff\" error=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("ERROR failed to import book title=\"Bad Id\" error=", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("UTF-8"), std::string::npos) << lines[1];
}

TEST(ImportBooks, MissingTables) {
  REQUIRE_PG();
  const std::string bookRow = "INSERT INTO Books (Id, ForeignBookId, Title, AuthorId, Monitored) VALUES (1, 'g', 'B', 0, 1);\n";
  const std::string folderRow = "INSERT INTO RootFolders (Id, Path) VALUES (1, '/books');\n";
  struct Case {
    std::string name;
    std::string schema;
    std::string error;  // prefix of the returned error; empty for success
    Texts logPrefixes;
    int64_t errors;
    int64_t books, folders;
  };
  // With the shared tables missing, each of the three reads is logged and counted, and the book is
  // still imported: 3 errors, 1 book, 0 folders. Without Books or Authors the import returns an
  // error, logs nothing and leaves even the root folder unwritten. A missing BookFiles table costs
  // one logged error, and book and folder are in place.
  const Case cases[] = {
      {"no shared tables", std::string(kAuthorsTable) + kBooksTable + kBookFilesTable + bookRow, "",
       {"ERROR failed to import readarr quality profiles error=\"query quality profiles: ",
        "ERROR failed to import readarr root folders error=\"query root folders: ",
        "ERROR failed to import readarr tags error=\"query tags: "},
       3, 1, 0},
      // Without a main table the source fails before anything of it is written.
      {"no books", testmig::sharedTables() + kAuthorsTable + kBookFilesTable + folderRow,
       "check readarr db: the file has no Books table: it is not a Readarr database; give each option its own "
       "application's database",
       {}, 0, 0, 0},
      {"no authors", testmig::sharedTables() + kBooksTable + kBookFilesTable + folderRow + bookRow,
       "check readarr db: the file has Books and no Authors table: it is not a whole Readarr database", {}, 0, 0, 0},
      {"no book files", testmig::sharedTables() + kAuthorsTable + kBooksTable + folderRow + bookRow, "",
       {"ERROR failed to read book files error=\"query book files: "}, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own target, so that the row counts at the end come from this case alone.
    Target target;
    ASSERT_TRUE(target.ok());
    SqliteFixture files;
    const std::string source = files.make("readarr.db", c.schema);
    LogCapture log;
    auto migrator = target.migrator(testmig::sourcesFor("readarr", source));
    auto status = migrator.importReadarr(Context::background());
    if (c.error.empty()) {
      EXPECT_TRUE(status.has_value()) << status.error().message;
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message.rfind(c.error, 0), 0u) << status.error().message;
    }
    // An error that ends the import is returned and not counted, so errors is 0 in the two cases
    // that fail.
    EXPECT_EQ(migrator.report().Errors, c.errors);
    const Texts lines = log.lines();
    // Equal sizes rule out extra log lines and keep the index into logPrefixes in range.
    ASSERT_EQ(lines.size(), c.logPrefixes.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.logPrefixes[i], 0), 0u) << lines[i];
    EXPECT_EQ(target.count("SELECT count(*) FROM media WHERE media_type = 'other'"), c.books);
    EXPECT_EQ(target.count("SELECT count(*) FROM root_folders"), c.folders);
  }

  // Last scenario: the source file does not exist. The import has to fail on opening it and name
  // the path in the message, ahead of any check for tables.
  Target target;
  ASSERT_TRUE(target.ok());
  SqliteFixture files;
  auto migrator = target.migrator(testmig::sourcesFor("readarr", files.path("absent.db")));
  auto status = migrator.importReadarr(Context::background());
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message.rfind("open readarr db: ping sqlite " + files.path("absent.db") + ": ", 0), 0u)
      << status.error().message;
}

}  // namespace
