// Readarr: authors, books, editions and book files.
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

namespace {

// Takes one draw in either form, so the hyphens don't shift the stream. The digits 9781234567890
// become 978-1-2345-6789-0.
std::string isbn13(Rng& rng, bool hyphens) {
  std::string d = "978" + pad(static_cast<int64_t>(rng.below(10000000000ULL)), 10);
  if (!hyphens) return d;
  return d.substr(0, 3) + "-" + d.substr(3, 1) + "-" + d.substr(4, 4) + "-" + d.substr(8, 4) + "-" + d.substr(12, 1);
}

}  // namespace

// Authors and books are drawn into memory, then written as tables in the layout of f, and the book
// files are drawn and written last. Scale 1 gives 40 authors and 100 books. As with the other
// libraries, the order of calls on rng decides the result for a seed.
void writeReadarr(SourceFile& f, Rng& rng, int64_t scale) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  const AppQualities& aq = readarrQualities();
  std::vector<Profile> profiles = chooseProfiles(rng, aq, "");
  std::vector<std::string> folders = chooseSome(rng, {"/books", "/audiobooks", "/mnt/media/ebooks"}, 2, 3);
  std::vector<std::string> labels = chooseSome(rng, {"fiction", "non-fiction", "kids", "audiobook", "to-read"}, 3, 5);

  if (layout == Layout::Real) writeVersionInfo(f, extra, 40);
  writeQualityTables(f, aq, profiles, false);
  writeRootFolders(f, folders);
  writeTags(f, labels);

  struct Author {
    // The id is the position in the vector plus one, which the lookup by id below depends on. The
    // metadata id is kept apart because books in the real layout refer to it and not to the
    // author's id, though here the two are equal.
    int64_t id, metadataId, profile;
    std::string foreignId, name, path;
    bool monitored;
    std::vector<int64_t> tags;
  };
  struct Book {
    // author can name an id that has no Author, and edition is the id of the edition in use. A
    // missing foreignId or images is a case the data is meant to contain, so both are optional.
    int64_t id, author, year, edition;
    std::optional<std::string> foreignId;
    std::string title, isbn;
    std::optional<std::string> images;
    bool monitored;
  };

  const size_t nAuthors = static_cast<size_t>(40 * scale);
  std::vector<Author> authors;
  for (size_t i = 0; i < nAuthors; ++i) {
    Author a{};
    a.id = static_cast<int64_t>(i) + 1;
    a.metadataId = a.id;
    // An author owns a block of 17 ids, 100000 to 100016 for the first and 100017 to 100033 for
    // the second. They can't repeat, as the unique index on ForeignAuthorId requires.
    a.foreignId = std::to_string(100000 + i * 17 + rng.below(17));
    a.name = personName(rng);
    a.monitored = rng.chance(0.9);
    a.profile = profiles[rng.below(profiles.size())].id;
    a.path = rng.pick(folders) + "/" + folderName(a.name, 0);
    a.tags = tagsFor(rng, labels.size());
    authors.push_back(std::move(a));
  }

  const size_t nBooks = static_cast<size_t>(100 * scale);
  auto noForeign = pickSome(rng, nBooks, 0.03);
  auto isbnId = pickSome(rng, nBooks, 0.25);
  auto noAuthor = pickSome(rng, nBooks, 0.02);
  std::vector<Book> books;
  int64_t edition = 0;
  for (size_t i = 0; i < nBooks; ++i) {
    Book b{};
    b.id = static_cast<int64_t>(i) + 1;
    // Every author has at least one book; the rest are spread at random.
    b.author = i < nAuthors ? static_cast<int64_t>(i) + 1 : static_cast<int64_t>(rng.below(nAuthors)) + 1;
    // At scale 1 this gives ids 41 to 44, just past the 40 authors, so the lookup finds nobody.
    if (noAuthor[i]) b.author = static_cast<int64_t>(nAuthors) + 1 + rng.range(0, 3);  // an author removed since
    b.isbn = isbn13(rng, rng.chance(0.5));
    // When the foreign id is the ISBN it is copied as drawn, with or without hyphens, so both
    // spellings can occur in that column. The numeric ids come from blocks of 31 per book and
    // don't repeat.
    if (!noForeign[i]) b.foreignId = isbnId[i] ? b.isbn : std::to_string(2000000 + i * 31 + rng.below(31));
    b.title = rng.chance(0.5) ? plural("The " + twoWords(rng, kNouns, " of ", kNouns)) : twoWords(rng, kAdjectives, " ", kNouns);
    if (rng.chance(0.03)) b.title = rng.pick(kOddTitles);
    b.year = rng.range(1850, 2024);
    b.monitored = rng.chance(0.8);
    edition += rng.chance(0.1) ? 2 : 1;  // some books keep a second edition before the one in use
    b.edition = edition;
    if (!rng.chance(0.02)) b.images = coverImages("book", b.isbn, layout);
    books.push_back(std::move(b));
  }
  // Returns null for a removed author, and callers must check for it. The pointer leads into
  // authors, so that vector must not grow while one is in use.
  auto authorOf = [&](const Book& b) -> const Author* {
    return b.author >= 1 && b.author <= static_cast<int64_t>(nAuthors) ? &authors[static_cast<size_t>(b.author - 1)] : nullptr;
  };

  if (layout == Layout::Fixed) {
    {
      auto ins = f.table(sourcetables::fixed::authors());
      for (const auto& a : authors) ins.row({num(a.id), text(a.name)});
    }
    auto ins = f.table(sourcetables::fixed::books());
    for (const auto& b : books) {
      const Author* a = authorOf(b);
      // A removed author's id is still written, so the dangling reference stays in the data. The
      // profile would come from the author and falls back to 1.
      ins.row({num(b.id), opt(b.foreignId), text(b.title), num(b.author), flag(b.monitored), num(a ? a->profile : 1),
               text("A book called " + b.title + "."), opt(b.images)});
    }
  } else {
    {
      auto ins = f.table(sourcetables::real::authors());
      for (const auto& a : authors)
        ins.row({num(a.id), text(sortTitleOf(a.name)), text(a.path), flag(a.monitored), num(a.profile), num(1), text(tagsJson(a.tags, layout)),
                 text(dateTime(extra)), text(dumpJson(Json{{"monitor", 1}}, layout)), text(dateTime(extra)), num(a.metadataId), num(0)});
    }
    {
      auto ins = f.table(sourcetables::real::authorMetadata());
      for (const auto& a : authors) {
        // Splits at the first space: One Two Three becomes Two Three, One.
        std::string last = a.name.substr(a.name.find(' ') + 1);
        std::string lastFirst = last + ", " + a.name.substr(0, a.name.find(' '));
        ins.row({num(a.metadataId), text(a.foreignId), text(a.foreignId), text(a.name), text(sortTitleOf(a.name)), text(lastFirst),
                 text(sortTitleOf(lastFirst)), text("Books by " + a.name + "."), num(extra.chance(0.2) ? 1 : 0),
                 text(coverImages("author", a.foreignId, layout)), text("[]"), text("[]"),
                 text(dumpJson(Json{{"votes", 12}, {"value", 4.1}, {"popularity", 49.2}}, layout)), text("[]")});
      }
    }
    {
      auto ins = f.table(sourcetables::real::books());
      for (const auto& b : books) {
        const Author* a = authorOf(b);
        // The reference goes to the author's metadata row. For a removed author the bare id is
        // written instead, since the column is NOT NULL. The foreign id also serves as the title
        // slug, so both are missing together.
        ins.row({num(b.id), num(a ? a->metadataId : b.author), opt(b.foreignId), opt(b.foreignId), text(b.title), text(dateOfYear(extra, b.year)),
                 text("[]"), text(dumpJson(Json::array({"fiction"}), layout)), text("[]"),
                 text(dumpJson(Json{{"votes", 40}, {"value", 3.9}, {"popularity", 156.0}}, layout)), text(sortTitleOf(b.title)),
                 flag(b.monitored), flag(true), text(dateTime(extra)), text(dateTime(extra)), text(dumpJson(Json{{"addType", 0}, {"searchForNewBook", false}}, layout)),
                 Value(Null{})});
      }
    }
    auto ins = f.table(sourcetables::real::editions());
    int64_t expect = 1;
    for (const auto& b : books) {
      // Writes the editions up to the one in use. If two books have edition 1 and edition 3, the
      // second book writes 2 as the unused hardcover and 3 as its own.
      for (; expect <= b.edition; ++expect) {
        bool used = expect == b.edition;
        // The unused edition exists only in the real layout, so its ISBN is drawn from extra;
        // drawing it from rng would make the files differ between layouts.
        std::string isbn = used ? b.isbn : isbn13(extra, false);
        ins.row({num(expect), num(b.id), text(std::to_string(5000000 + expect)), text(isbn), Value(Null{}),
                 text(b.title + (used ? "" : " (Hardcover)")), text(std::to_string(5000000 + expect)), text("eng"),
                 text("A book called " + b.title + "."), text(used ? "ebook" : "Hardcover"), flag(used), text(""),
                 text("Press " + extra.pick(kNouns)), num(extra.range(90, 900)), text(dateOfYear(extra, b.year)),
                 b.images ? text(*b.images) : text("[]"), text("[]"), text(dumpJson(Json{{"votes", 5}, {"value", 4.0}}, layout)),
                 flag(used), flag(false)});
      }
    }
  }

  // Book files: most books have one, some a second format, a few belong
  // to a book that is gone.
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table(sourcetables::fixed::bookFiles()));
  } else {
    ins.emplace(f.table(sourcetables::real::bookFiles()));
  }
  int64_t fileId = 0;
  UniquePaths paths;
  // Both ids are passed because the layouts link differently: the fixed table stores the book, the
  // real one the edition.
  auto writeFile = [&](int64_t bookId, int64_t editionId, const std::string& dir, const std::string& title, int64_t qid) {
    const Quality& q = qualityOf(aq, qid);
    // The extension is the quality's name in lower case, so EPUB gives .epub, and a file of
    // unknown quality is given .epub too.
    std::string ext = "." + std::string(q.name == "Unknown" ? "epub" : q.name);
    for (auto& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    std::string path = paths.claim(dir + "/" + folderName(title, 0) + "/" + folderName(title, 0) + ext);
    // Cut from the path that claim returned, not from the one asked for, so the two columns agree.
    // The + 1 drops the slash: /books/A/T/T.epub under /books/A leaves T/T.epub.
    std::string rel = path.substr(dir.size() + 1);
    std::string quality = fileQuality(aq, qid, rng, layout);
    int64_t size = rng.range(1, 40) * 1024 * 1024;
    std::string added = dateTime(rng);
    ++fileId;
    if (layout == Layout::Fixed) {
      ins->row({num(fileId), num(bookId), text(rel), text(path), num(size), text(quality), text(added)});
    } else {
      ins->row({num(fileId), num(editionId), num(0), text(path), num(size), text(added), text(added), Value(Null{}), Value(Null{}),
                text(quality), text(dumpJson(Json{{"audioFormat", ""}}, layout)), num(1), num(1)});
    }
  };
  for (const auto& b : books) {
    // About one book in eight gets no file; skipping here also skips the draw for a second format.
    if (rng.chance(0.12)) continue;
    const Author* a = authorOf(b);
    std::string dir = a ? a->path : folders.front() + "/Unknown Author";
    writeFile(b.id, b.edition, dir, b.title, rng.pick(aq.common));
    if (rng.chance(0.08)) writeFile(b.id, b.edition, dir, b.title, 1);  // the PDF beside the EPUB
  }
  // At scale 1 these are two files, for books 101 and 102. Their edition ids start after the last
  // one written, so neither layout can resolve them.
  for (int64_t k = 0; k < std::max<int64_t>(1, scale * 2); ++k)
    writeFile(static_cast<int64_t>(nBooks) + 1 + k, edition + 1 + k, folders.front() + "/Removed Author", titleFrom(rng), 3);
  ins.reset();
  if (layout == Layout::Real) {
    // Created once the rows are in. Foreign author ids and book file paths must be distinct by
    // then, or the unique indexes fail; the other two allow repeats.
    f.exec(sourcetables::real::kAuthorMetadataForeignIdIndex);
    f.exec(sourcetables::real::kBooksAuthorMetadataIdIndex);
    f.exec(sourcetables::real::kEditionsBookIdIndex);
    f.exec(sourcetables::real::kBookFilesPathIndex);
  }
}

}  // namespace gensrc
