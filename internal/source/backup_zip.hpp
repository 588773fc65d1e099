// The backup zip an application writes (System > Backup, Backups/scheduled):
// flat entries config.xml, <app>.db (a copy made with SQLite's backup API;
// nzbdrone.db before the applications were renamed) and INFO; an install
// on PostgreSQL writes only config.xml and INFO.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/temp_file.hpp"

namespace orvel::source {

// Whether the file at `path` starts with a zip signature: a local file
// header, or the end record of an archive without entries.
bool startsLikeZip(const std::string& path);

// A backup's database, copied out of the zip.
struct BackupCopy {
  TempFile file;
  std::string entry;  // the entry's name, as the zip spells it ("sonarr.db")
};

// The database entry of the backup at `zipPath` (one of
// databaseNames(app), compared without regard to case, as the
// application's restore does), copied into a private temporary file,
// checked by its CRC and size. The zip is only ever read. Fails when the
// entry is missing (naming the PostgreSQL database its config.xml points
// at, without user name or password, when it points at one), given twice,
// larger than the free space of the temporary directory, corrupt or cut
// short, or when a signal asked the run to stop while it was copied.
Result<BackupCopy> extractBackupDatabase(std::string_view app, const std::string& zipPath);

}  // namespace orvel::source
