// Five sources in the applications' current layouts, with rows that fail
// planted in the Sonarr one: an episode file whose quality and a series
// whose images the target refuses (JSON holding \u0000, which jsonb cannot
// store). Each fails its batch, which then goes again row by row, and each
// is among the rows left out. A third series' images are not JSON at all:
// it is imported with the column's default, and the value counted as
// replaced.
#pragma once

#include <string>
#include <vector>

#include "real_fixtures.hpp"
#include "sqlite_fixture.hpp"

namespace testsources {

struct PlantedSources {
  testsqlite::SqliteFixture fx;
  std::string prowlarr = fx.make("prowlarr.db", realdb::prowlarr());
  std::string sonarr = fx.make("sonarr.db", realdb::sonarrV4() + R"sql(
UPDATE EpisodeFiles SET Quality = '{"quality": "\u0000"}' WHERE Id = 1;
UPDATE Series SET Images = '{"bad": "\u0000"}' WHERE Id = 3;
UPDATE Series SET Images = '[{"coverType": ' WHERE Id = 2;
)sql");
  std::string radarr = fx.make("radarr.db", realdb::radarrV5());
  std::string lidarr = fx.make("lidarr.db", realdb::lidarrV2());
  std::string readarr = fx.make("readarr.db", realdb::readarr());

  // The command line that imports all five into the target at url.
  std::vector<std::string> args(const std::string& url) const {
    return {"-database-url", url,    "-prowlarr", prowlarr, "-sonarr",  sonarr,
            "-radarr",       radarr, "-lidarr",   lidarr,   "-readarr", readarr};
  }
};

}  // namespace testsources
