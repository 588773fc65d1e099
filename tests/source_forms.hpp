// The places an application keeps its database, built the way the
// application builds them: its data folder (config.xml, <app>.db) and its
// backup zip (flat entries config.xml, <app>.db copied with SQLite's backup
// API in journal mode truncate, and INFO).
#pragma once

#include <string>
#include <vector>

namespace testforms {

// A config.xml as the application writes it, with the given elements
// (already XML) inside <Config> after the ones every install has.
std::string configXml(const std::string& app, const std::string& extra = "");

// The PostgreSQL elements of a config.xml (each only when not empty).
std::string postgresElements(const std::string& host, const std::string& port, const std::string& user,
                             const std::string& password, const std::string& mainDb);

// The data folder `dir` (created): config.xml and, when dbFrom is not
// empty, <app>.db as a copy of that SQLite file.
void makeDataFolder(const std::string& dir, const std::string& app, const std::string& dbFrom,
                    const std::string& config);

// An entry of a zip: its name and bytes.
struct ZipEntry {
  std::string name;
  std::string bytes;
};
// The zip at `path` with the entries in order, deflated as the
// application's zip library does.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The application's backup of a database: config.xml, <app>.db (the
// backup-API copy of dbFrom, left out when dbFrom is empty) and INFO.
void makeBackupZip(const std::string& path, const std::string& app, const std::string& dbFrom,
                   const std::string& config);

// A file's bytes ("" when it cannot be read).
std::string readBytes(const std::string& path);

}  // namespace testforms
