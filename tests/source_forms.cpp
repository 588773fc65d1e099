/*
 * Builds the forms in which a test can hand over a source: a data folder with a config.xml and
 * perhaps a database, or a backup zip of the same parts. The config text is made first and passed
 * in; PostgreSQL elements can be added to it as the extra part. For a zip, the database goes
 * through SQLite's backup into memory before it is packed. Failures are mostly reported as
 * GoogleTest failures and not returned, so a caller carries on after one.
 */
#include "source_forms.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testforms {
namespace {

// The application's backup: SQLite's backup API into a new file, then
// journal mode truncate (MakeDatabaseBackup.cs).
std::string backupCopy(const std::string& from) {
  // The copy lies beside the source under a fixed name, so two calls for the same source must not
  // overlap.
  const std::string to = from + ".backup-copy";
  std::filesystem::remove(to);
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  EXPECT_EQ(sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << from;
  EXPECT_EQ(sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK) << to;
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
  EXPECT_NE(b, nullptr) << sqlite3_errmsg(dst);
  if (b) {
    // A page count of -1 copies the whole database in one step, so anything but SQLITE_DONE is a
    // failure.
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    sqlite3_backup_finish(b);
  }
  // A source in WAL mode passes that mode on in the copied header. Switching it makes the copy a
  // single file that needs no -wal beside it.
  EXPECT_EQ(sqlite3_exec(dst, "pragma journal_mode=truncate", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(dst);
  sqlite3_close(src);
  std::string bytes = readBytes(to);
  std::filesystem::remove(to);
  return bytes;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  EXPECT_TRUE(out.good()) << "write " << path;
}

}  // namespace

// A file that cannot be opened gives an empty string and no test failure.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string configXml(const std::string& app, const std::string& extra) {
  std::string name = app;
  // Works for a lowercase ASCII letter only, as in "radarr" to "Radarr", so app must not be empty.
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
         "<Config>\n"
         "  <BindAddress>*</BindAddress>\n"
         "  <Port>8989</Port>\n"
         "  <SslPort>9898</SslPort>\n"
         "  <EnableSsl>False</EnableSsl>\n"
         "  <LaunchBrowser>True</LaunchBrowser>\n"
         "  <ApiKey>0123456789abcdef0123456789abcdef</ApiKey>\n"
         "  <AuthenticationMethod>Forms</AuthenticationMethod>\n"
         "  <Branch>main</Branch>\n"
         "  <LogLevel>info</LogLevel>\n"
         "  <UrlBase></UrlBase>\n"
         "  <InstanceName>" + name + "</InstanceName>\n" +
         extra + "</Config>\n";
}

std::string postgresElements(const std::string& host, const std::string& port, const std::string& user,
                             const std::string& password, const std::string& mainDb) {
  std::string s;
  auto add = [&](const char* key, const std::string& v) {
    // An empty value leaves its element out. Values go in unescaped, so they must not hold XML's
    // special characters.
    if (!v.empty()) s += std::string("  <") + key + ">" + v + "</" + key + ">\n";
  };
  add("PostgresUser", user);
  add("PostgresPassword", password);
  add("PostgresPort", port);
  add("PostgresHost", host);
  add("PostgresMainDb", mainDb);
  return s;
}

void makeDataFolder(const std::string& dir, const std::string& app, const std::string& dbFrom,
                    const std::string& config) {
  std::filesystem::create_directories(dir);
  writeBytes(dir + "/config.xml", config);
  // copy_file throws when the target exists, so the folder must not hold this database yet.
  if (!dbFrom.empty()) std::filesystem::copy_file(dbFrom, dir + "/" + app + ".db");
}

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr) << "create zip " << path << ": " << code;
  for (const ZipEntry& e : entries) {
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close, so the
    // entries must live until then.
    zip_source_t* s = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    ASSERT_NE(s, nullptr);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << zip_strerror(z);
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

void makeBackupZip(const std::string& path, const std::string& app, const std::string& dbFrom,
                   const std::string& config) {
  std::vector<ZipEntry> entries{{"config.xml", config}};
  if (!dbFrom.empty()) entries.push_back({app + ".db", backupCopy(dbFrom)});
  entries.push_back({"INFO", "v4.0.19.2461\n2026-12-21 11:30:00\n"});
  writeZip(path, entries);
}

}  // namespace testforms
