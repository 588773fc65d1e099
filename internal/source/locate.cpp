/*
 * Turns what the operator gave as a source into a Location: a PostgreSQL connection, a database
 * file, or a database copied out of a backup zip. The value is tested as a connection string
 * first, then as a folder, then as a zip, and is otherwise taken as a file path. A folder leads to
 * PostgreSQL if its settings name a server, and to a database file inside it if not. A printable
 * form of the value is made before any of this, so that messages can name the source without its
 * user or passwords.
 */
#include "source/locate.hpp"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "db/conninfo.hpp"
#include "source/app_config.hpp"
#include "source/backup_zip.hpp"
#include "source/url.hpp"

namespace orvel::source {
namespace {

// Leaves errno in err only on failure, so err means something only after a false result. Callers
// use it to tell a missing file (ENOENT) from one that could not be examined.
bool exists(const std::string& path, struct stat& st, int& err) {
  if (::stat(path.c_str(), &st) == 0) return true;
  err = errno;
  return false;
}

// Whether libpq knows `word` as a connection keyword.
bool isLibpqKeyword(const std::string& word) {
  // Built once, on the first call, and shared by later ones. The words are copied because the
  // option array is freed before the list is returned.
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> all;
    char* err = nullptr;
    // Parsing nothing gives every keyword, without the defaults filled in.
    if (PQconninfoOption* opts = PQconninfoParse("", &err)) {
      for (PQconninfoOption* o = opts; o->keyword; ++o) all.emplace_back(o->keyword);
      PQconninfoFree(opts);
    }
    if (err) PQfreemem(err);
    return all;
  }();
  return std::find(keywords.begin(), keywords.end(), word) != keywords.end();
}

// A keyword's value as libpq reads it back: quoted when empty or when it
// holds a blank, a quote or a backslash.
std::string keywordValue(const std::string& v) {
  const bool plain = !v.empty() && std::none_of(v.begin(), v.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '\\';
  });
  if (plain) return v;
  // Quotes and backslashes get a backslash in front, so it's becomes 'it\'s'. An empty value
  // becomes '', without which the keyword would have nothing after its equals sign.
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string displayName(std::string_view app) {
  std::string s(app);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Looks for PostgreSQL settings first, because a database file may be lying in a folder whose
// application is set to use a server. loc arrives with its shown text already filled in.
Result<Location> locateFolder(std::string_view app, const std::string& dir, Location loc) {
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  const std::string config = prefix + "config.xml";
  const std::string context = "data folder " + dir;
  struct stat st {};
  int err = 0;
  const bool hasConfig = exists(config, st, err);
  // Only a missing config.xml is acceptable. One that exists but cannot be examined stops the
  // search, since it might name a server and the file fallback would then read the wrong database.
  if (!hasConfig && err != ENOENT) return fail(context + ": " + config + ": " + std::strerror(err));
  // The application reads its PostgreSQL settings from config.xml and from
  // its environment variables, which win.
  auto settings = postgresSettingsOf(app, hasConfig ? std::optional<std::string>(config) : std::nullopt, environ);
  if (!settings) return failWrap(context, settings.error());
  // Two levels: the Result has already been checked for an error, and the optional inside is empty
  // when no PostgreSQL settings were found.
  if (*settings) {
    const std::vector<std::string>& vars = (*settings)->variables;
    std::string env;
    for (const std::string& v : vars) env += (env.empty() ? "" : ", ") + v;
    loc.kind = Location::Postgres;
    loc.conninfo = connectionString(**settings);
    // Names where the settings came from: config.xml alone when no variable was used, the
    // environment alone when there is no config.xml, otherwise both.
    loc.described = describe(**settings) + " named by " +
                    (vars.empty() ? config
                                  : (hasConfig ? config + " and " : std::string()) + "the environment (" + env + ")");
    return loc;
  }
  // The first name that exists wins, so the order of databaseNames matters. Any error but ENOENT
  // ends the search and is reported, not passed over in favour of a later name.
  for (const std::string& name : databaseNames(app)) {
    const std::string db = prefix + name;
    if (exists(db, st, err)) {
      loc.path = db;
      return loc;
    }
    if (err != ENOENT) return fail(context + ": " + db + ": " + std::strerror(err));
  }
  return fail(context + ": holds no " + databaseNamesText(app) + ", and " +
              (hasConfig ? "its config.xml sets no PostgresHost" : "no config.xml that sets a PostgresHost") +
              ": is it " + displayName(app) + "'s data folder?");
}

}  // namespace

bool isPostgresURL(std::string_view value) {
  return value.starts_with("postgres://") || value.starts_with("postgresql://");
}

// Accepts a URL, or text that starts with a libpq keyword and an equals sign. In "host = db1" the
// word is host and the blanks are skipped; "music=old.db" is refused because music is no keyword,
// and a plain path without an equals sign is refused too.
bool isConnectionString(const std::string& value) {
  if (isPostgresURL(value)) return true;
  // libpq's first keyword, blanks allowed around its "=".
  size_t i = 0;
  const auto blank = [&](size_t k) { return k < value.size() && std::isspace(static_cast<unsigned char>(value[k])); };
  while (blank(i)) ++i;
  const size_t begin = i;
  while (i < value.size() && value[i] != '=' && !blank(i)) ++i;
  const std::string keyword = value.substr(begin, i - begin);
  while (blank(i)) ++i;
  if (i >= value.size() || value[i] != '=' || !isLibpqKeyword(keyword)) return false;
  // A file or folder of that name is what the operator means.
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link of that name counts as a path.
  return ::lstat(value.c_str(), &st) != 0;
}

// Gives the form of a source used in messages. A path comes back unchanged, while a connection is
// parsed and rebuilt without user, password and sslpassword. If parsing fails a fixed phrase is
// returned and not the input, which could still contain a password.
std::string shownSource(const std::string& value) {
  const bool url = isPostgresURL(value);
  if (!url && !isConnectionString(value)) return value;
  const std::string scheme = value.starts_with("postgresql://") ? "postgresql://" : "postgres://";
  const std::string unreadable = url ? scheme + "(a URL libpq cannot read)" : "(a connection string libpq cannot read)";
  // ParseConfig refuses a URL whose credentials libpq would misread as
  // its host, port or database.
  auto cfg = db::ParseConfig(value);
  if (!cfg) return unreadable;
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(cfg->conninfo.c_str(), &err);
  if (!opts) {
    if (err) PQfreemem(err);
    return unreadable;
  }
  std::map<std::string, std::string> given;
  std::vector<std::pair<std::string, std::string>> query;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    // Options that were not given have a null value here, since PQconninfoParse does not fill in
    // defaults.
    if (!o->val) continue;
    const std::string key = o->keyword;
    if (key == "user" || key == "password" || key == "sslpassword") continue;
    // In a URL these three have places of their own; the remaining options go after the question
    // mark. For a keyword string everything goes into query.
    if (url && (key == "host" || key == "port" || key == "dbname")) given[key] = o->val;
    else query.emplace_back(key, o->val);
  }
  PQconninfoFree(opts);

  if (!url) {
    std::string out;
    for (const auto& [key, val] : query) out += (out.empty() ? "" : " ") + key + "=" + keywordValue(val);
    return out.empty() ? "(libpq's defaults)" : out;
  }
  std::string out = scheme;
  // Without a host the list still holds one empty entry, so the loop runs once and a port given
  // alone is still shown.
  const std::vector<std::string> hosts = given.contains("host") ? splitCommas(given["host"]) : std::vector<std::string>{""};
  const std::vector<std::string> ports = given.contains("port") ? splitCommas(given["port"]) : std::vector<std::string>{};
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) out += ',';
    out += urlHost(hosts[i]);
    // A single port applies to every host: hosts a,b with port 5433 give a:5433,b:5433. With
    // several ports each host takes the one at its index, and the index is held at the last port
    // if hosts outnumber ports.
    if (!ports.empty()) out += ":" + percentEncoded(ports[ports.size() == 1 ? 0 : std::min(i, ports.size() - 1)]);
  }
  if (given.contains("dbname")) out += "/" + percentEncoded(given["dbname"]);
  for (size_t i = 0; i < query.size(); ++i) out += (i == 0 ? "?" : "&") + query[i].first + "=" + percentEncoded(query[i].second);
  return out;
}

// Gives a path in every case: the first database name that exists, else the first name in the
// list, which must therefore not be empty. Unlike locateFolder it treats any stat failure as
// absence and does not look at PostgreSQL settings.
std::string folderDatabase(std::string_view app, const std::string& dir) {
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  const std::vector<std::string> names = databaseNames(app);
  for (const std::string& name : names) {
    struct stat st {};
    if (::stat((prefix + name).c_str(), &st) == 0) return prefix + name;
  }
  return prefix + names.front();
}

// Decides the kind of source without opening the database. A path that does not exist passes the
// folder test and, unless it is taken for a zip, is returned as a file path, so a missing file is
// not reported here.
Result<Location> locate(std::string_view app, const std::string& value) {
  Location loc;
  loc.shown = shownSource(value);
  if (isConnectionString(value)) {
    auto cfg = db::ParseConfig(value);
    if (!cfg) return fail("source " + loc.shown + ": " + cfg.error().message);
    loc.kind = Location::Postgres;
    loc.conninfo = cfg->conninfo;
    return loc;
  }
  struct stat st {};
  if (::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return locateFolder(app, value, std::move(loc));
  if (startsLikeZip(value)) {
    auto copy = extractBackupDatabase(app, value);
    if (!copy) return std::unexpected(copy.error());
    loc.path = copy->file.path();
    loc.described = copy->entry + " in backup zip " + value;
    // The path was read from the extracted file above, before the move empties it. The Location
    // then holds the copy itself, so the copy stays with the path that refers to it.
    loc.copy.emplace(std::move(copy->file));
    return loc;
  }
  loc.path = value;
  return loc;
}

}  // namespace orvel::source
