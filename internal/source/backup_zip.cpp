/*
 * Finds an application's database in a backup zip and unpacks it to a temporary file.
 * startsLikeZip tells from a file's first bytes whether to treat it as a zip;
 * extractBackupDatabase opens the archive, picks the single entry with a database name, checks its
 * declared size against the free space and copies it out in chunks. When no entry matches, the
 * archive's config.xml is read to explain why, so that path always ends in an error. Failures come
 * back as messages that name the zip or the entry concerned.
 */
#include "source/backup_zip.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "source/app_config.hpp"
#include "util/interrupt.hpp"

namespace orvel::source {
namespace {

struct ZipCloser {
  // Opened read-only: discarding never writes anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
// An Entry has to be declared after the Zip it reads from: locals are destroyed in reverse order,
// so the entry is closed before its archive is discarded.
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// A config.xml larger than this is no application's.
constexpr zip_uint64_t kMaxConfigBytes = 16 << 20;

// Folds ASCII letters only, whatever the locale; any other byte, such as one of a UTF-8 sequence,
// has to match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string zipErrorText(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

// The indexes of the flat entries named one of `names`.
std::vector<zip_uint64_t> entriesNamed(zip_t* z, const std::vector<std::string>& names) {
  // The whole stored name is compared, so an entry inside a directory, such as "old/config.xml",
  // does not match "config.xml". Entries that share a name are each listed, in archive order.
  std::vector<zip_uint64_t> found;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* entry = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!entry) continue;
    for (const std::string& name : names) {
      if (equalsIgnoringCase(entry, name)) {
        found.push_back(static_cast<zip_uint64_t>(i));
        // One match is enough; without the break, an entry matching two of the names would be
        // listed twice and look like two databases.
        break;
      }
    }
  }
  return found;
}

// The size the archive declares, not a measured one; callers still have to compare it with what
// they read.
Result<zip_uint64_t> entrySize(zip_t* z, zip_uint64_t index, const std::string& context) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) return fail(context + ": " + zipErrorText(z));
  if (!(st.valid & ZIP_STAT_SIZE)) return fail(context + ": the entry's size is not known");
  return st.size;
}

// Reads the entry whole into memory (config.xml only).
Result<std::string> readSmallEntry(zip_t* z, zip_uint64_t index, const std::string& context) {
  auto size = entrySize(z, index, context);
  if (!size) return std::unexpected(size.error());
  // Checked before the string is allocated, so a huge declared size costs no memory.
  if (*size > kMaxConfigBytes) return fail(context + ": larger than any application's config.xml");
  Entry f(zip_fopen_index(z, index, 0));
  if (!f) return fail(context + ": " + zipErrorText(z));
  std::string text(static_cast<size_t>(*size), '\0');
  zip_uint64_t got = 0;
  // One zip_fread may return less than asked for, so reading goes on until the declared size is
  // reached.
  while (got < *size) {
    const zip_int64_t n = zip_fread(f.get(), text.data() + got, *size - got);
    if (n < 0) return fail(context + ": " + zip_file_strerror(f.get()));
    if (n == 0) return fail(context + ": the entry ends after " + std::to_string(got) + " of " +
                            std::to_string(*size) + " bytes");
    got += static_cast<zip_uint64_t>(n);
  }
  return text;
}

// Why a backup holds no database: what its config.xml says of where the
// database is.
std::string withoutDatabase(zip_t* z, std::string_view app, const std::string& dbName, const std::string& zipPath) {
  std::string why = "holds no " + dbName;
  const auto configs = entriesNamed(z, {"config.xml"});
  // With no config.xml, or several that match, there is no single one to quote, so only the plain
  // reason is given.
  if (configs.size() != 1) return why;
  const std::string context = "config.xml in backup zip " + zipPath;
  auto text = readSmallEntry(z, configs.front(), context);
  // A config.xml that cannot be read or parsed only adds its cause in brackets; the missing
  // database stays the main message.
  if (!text) return why + " (" + text.error().message + ")";
  auto settings = postgresSettings(app, *text, context);
  if (!settings) return why + " (" + settings.error().message + ")";
  if (!*settings) return why;
  return why + ": it is the backup of an install that keeps its database in PostgreSQL, " + describe(**settings) +
         ", which a backup does not hold; give that database's postgres:// URL instead";
}

Status writeAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as EIO instead of being retried forever.
    if (w <= 0) return fail("write " + path + ": " + std::strerror(w < 0 ? errno : EIO));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace

// False as well for a file that cannot be opened or has fewer than four bytes.
bool startsLikeZip(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  ssize_t n;
  do n = ::read(fd, head, sizeof head);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  // "PK" 3 4 starts a zip's first entry; "PK" 5 6 starts an archive with no entries.
  return n == 4 && head[0] == 'P' && head[1] == 'K' &&
         ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

Result<BackupCopy> extractBackupDatabase(std::string_view app, const std::string& zipPath) {
  const std::string context = "backup zip " + zipPath;
  int code = 0;
  Zip z(zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!z) {
    // With no archive handle to ask, the text comes from the code; it is copied before
    // zip_error_fini frees what it may point into.
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail(context + ": " + why);
  }
  const auto found = entriesNamed(z.get(), databaseNames(app));
  if (found.empty()) return fail(context + ": " + withoutDatabase(z.get(), app, databaseNamesText(app), zipPath));
  if (found.size() > 1) {
    // The application would restore whichever came last.
    std::string names;
    for (zip_uint64_t i : found) names += (names.empty() ? "" : ", ") + std::string(zip_get_name(z.get(), i, ZIP_FL_ENC_RAW));
    return fail(context + ": holds more than one database (" + names + ")");
  }
  const std::string entry = zip_get_name(z.get(), found.front(), ZIP_FL_ENC_RAW);
  const std::string entryContext = entry + " in " + context;
  auto size = entrySize(z.get(), found.front(), entryContext);
  if (!size) return std::unexpected(size.error());

  const std::string dir = tempDirectory();
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return fail("free space of " + dir + ": " + std::strerror(errno));
  // f_bavail counts blocks of f_frsize bytes open to unprivileged users: 1000 blocks of 4096 give
  // 4096000 bytes. An entry of exactly that size passes.
  const unsigned long long freeBytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (*size > freeBytes)
    return fail(entryContext + ": " + std::to_string(*size) + " bytes do not fit in the " + std::to_string(freeBytes) +
                " bytes free in " + dir + " (set TMPDIR to a directory with room)");

  Entry f(zip_fopen_index(z.get(), found.front(), 0));
  if (!f) return fail(entryContext + ": " + zipErrorText(z.get()));
  auto copy = TempFile::Create(".db");
  if (!copy) return std::unexpected(copy.error());
  std::vector<char> buf(1 << 20);
  zip_uint64_t written = 0;
  for (;;) {
    // Checked before each chunk of at most 1 MiB, so a long copy stops soon after a signal.
    if (const int sig = interrupt::requested())
      return fail(entryContext + ": copy stopped by " + interrupt::name(sig));
    const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) return fail(entryContext + ": " + zip_file_strerror(f.get()));
    if (n == 0) break;
    written += static_cast<zip_uint64_t>(n);
    // Tested before the chunk is written, so the copy never outgrows the size that was checked
    // against the free space.
    if (written > *size) return fail(entryContext + ": the entry holds more than the " + std::to_string(*size) + " bytes it declares");
    if (auto s = writeAll(copy->fd(), buf.data(), static_cast<size_t>(n), copy->path()); !s)
      return std::unexpected(s.error());
  }
  // Catches an entry that ends early: 1500000 bytes declared but 1048576 read is an error, not a
  // truncated database.
  if (written != *size)
    return fail(entryContext + ": the entry ends after " + std::to_string(written) + " of " + std::to_string(*size) +
                " bytes");
  if (auto s = copy->closeForWriting(); !s) return std::unexpected(s.error());
  return BackupCopy{std::move(*copy), entry};
}

}  // namespace orvel::source
