/*
 * Reduces the value of a source option to an identity that can be compared, so that two spellings
 * of one database come out equal. A connection string, or a data folder whose settings point at
 * PostgreSQL, becomes a database name with a list of servers; other values become a file's inode
 * and resolved path. The file system, the environment and the user database are consulted, but no
 * connection is made. The comparison then relies on the servers list alone to tell the two kinds
 * apart.
 */
#include "source/identity.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "db/conninfo.hpp"
#include "source/app_config.hpp"
#include "source/locate.hpp"
#include "source/url.hpp"

namespace orvel::source {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Every way of reaching this host's own server is one: its sockets, its
// loopback names.
std::string serverHost(std::string host) {
  // Lower-casing comes first so that "LocalHost" also meets the tests below and becomes "local".
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host.empty() || host.starts_with('/') || host.starts_with('@') || host == "localhost" || host == "::1" ||
      host.starts_with("127."))
    return "local";
  return host;
}

}  // namespace

bool DatabaseIdentity::sameAs(const DatabaseIdentity& o) const {
  if (isPostgres() || o.isPostgres()) {
    // A file never equals a PostgreSQL database, and equal names on disjoint server lists stay
    // different.
    if (!isPostgres() || !o.isPostgres() || dbname != o.dbname) return false;
    for (const std::string& s : servers)
      if (std::find(o.servers.begin(), o.servers.end(), s) != o.servers.end()) return true;
    return false;
  }
  // Inodes settle it when both files exist, so hard links match although their paths differ. A
  // file that exists never equals one that doesn't.
  if (inode && o.inode) return *inode == *o.inode;
  return !inode && !o.inode && path == o.path;
}

DatabaseIdentity identifyFile(const std::string& path) {
  DatabaseIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) id.inode = std::make_pair(st.st_dev, st.st_ino);
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  id.path = ec ? path : resolved.string();
  id.shown = id.path;
  return id;
}

std::optional<DatabaseIdentity> identifyPostgres(const std::string& conninfo, std::string shown) {
  auto cfg = db::ParseConfig(conninfo);
  if (!cfg) return std::nullopt;
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(cfg->conninfo.c_str(), &err);
  if (!opts) {
    if (err) PQfreemem(err);
    return std::nullopt;
  }
  std::map<std::string, std::string> given;
  // Empty values are left out, so they fall back to the environment just like missing ones. The
  // strings are copied here because the options are freed next.
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (o->val && *o->val) given[o->keyword] = o->val;
  PQconninfoFree(opts);
  auto value = [&](const char* key, const char* envName) {
    auto it = given.find(key);
    return it != given.end() ? it->second : env(envName);
  };
  // hostaddr goes before host, as in libpq, which connects to the address when both are given.
  std::string hosts = value("hostaddr", "PGHOSTADDR");
  if (hosts.empty()) hosts = value("host", "PGHOST");
  std::string ports = value("port", "PGPORT");
  if (ports.empty()) ports = "5432";
  std::string user = value("user", "PGUSER");
  if (user.empty())
    if (const passwd* pw = ::getpwuid(::geteuid())) user = pw->pw_name;
  DatabaseIdentity id;
  id.dbname = value("dbname", "PGDATABASE");
  if (id.dbname.empty()) id.dbname = user;
  const std::vector<std::string> hostList = splitCommas(hosts);
  const std::vector<std::string> portList = splitCommas(ports);
  for (size_t i = 0; i < hostList.size(); ++i) {
    // A single port serves every host, and a short list repeats its last: hosts "a,b,c" with ports
    // "5433,5434" give a:5433, b:5434 and c:5434.
    const std::string& port = portList[portList.size() == 1 ? 0 : std::min(i, portList.size() - 1)];
    id.servers.push_back(serverHost(hostList[i]) + ":" + (port.empty() ? "5432" : port));
  }
  id.shown = std::move(shown);
  return id;
}

DatabaseIdentity identifySource(std::string_view app, const std::string& value) {
  if (isConnectionString(value)) {
    if (auto id = identifyPostgres(value, shownSource(value))) return *id;
    DatabaseIdentity unknown;
    // With no servers and no inode, this identity matches only another without an inode whose path
    // is the same text.
    unknown.path = unknown.shown = shownSource(value);
    return unknown;
  }
  struct stat st {};
  if (::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string dir = value.ends_with('/') ? value : value + "/";
    const std::string config = dir + "config.xml";
    const bool hasConfig = ::stat(config.c_str(), &st) == 0;
    if (auto settings = postgresSettingsOf(app, hasConfig ? std::optional<std::string>(config) : std::nullopt, environ);
        settings && *settings)
      if (auto id = identifyPostgres(connectionString(**settings), value)) return *id;
    DatabaseIdentity id = identifyFile(folderDatabase(app, value));
    // Messages show the folder as the user typed it, while comparison still uses the database file
    // inside.
    id.shown = value;
    return id;
  }
  return identifyFile(value);
}

}  // namespace orvel::source
