// Which application wrote a source file, told by its main table.
#pragma once

#include <string_view>

#include "util/error.hpp"

namespace orvel::source {

class ArrReader;

// Before a source writes anything: whether the file holds the main table of
// the application it was given for ("sonarr", "radarr", "lidarr",
// "readarr", "prowlarr"). When not, the error says what the file seems to
// be, e.g. "the file has Movies and no Series: it seems to be a Radarr
// database, not a Sonarr one; ...".
Status checkApplication(ArrReader& reader, std::string_view app);

}  // namespace orvel::source
