// Five sources in the applications' current layouts, with rows that fail
// planted in the Sonarr one: an episode file whose quality is not JSON and
// a series whose images are not. Each fails its batch, which then goes again
// row by row, and each is among the rows left out.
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
UPDATE EpisodeFiles SET Quality = '{"quality": ' WHERE Id = 1;
UPDATE Series SET Images = '{"bad' WHERE Id = 3;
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
