// Prowlarr's own database: its indexers, their settings in the fixed
// layout's terms.
#include <string>

#include "source/decode.hpp"
#include "source/layout_build.hpp"

namespace orvel::source::layouts {
namespace {

// Prowlarr keeps an indexer's URL under "baseUrl", and an indexer defined
// by a YAML definition its API key inside "extraFieldData" (as "apikey",
// the definition's own setting name); the fixed layout has "url" and
// "apiKey". The settings with those two members added where they are
// missing; any other text unchanged.
std::string withURLAndKey(const std::string& settings) {
  const IndexerSettings found = ParseIndexerSettings(settings);
  if (!found.url.empty() && !found.apiKey.empty()) return settings;
  auto tree = parseBounded(settings);
  if (!tree || !tree->is_object()) return settings;
  bool changed = false;
  if (found.url.empty() && !found.baseUrl.empty()) {
    (*tree)["url"] = found.baseUrl;
    changed = true;
  }
  if (found.apiKey.empty()) {
    auto extra = tree->find("extraFieldData");
    if (extra != tree->end() && extra->is_object()) {
      for (auto& [key, value] : extra->items()) {
        if (keyIs(key, "apikey") && value.is_string() && !value.get<std::string>().empty()) {
          const std::string apiKey = value.get<std::string>();
          (*tree)["apiKey"] = apiKey;
          changed = true;
          break;
        }
      }
    }
  }
  if (!changed) return settings;
  return dumped(*tree).value_or(settings);
}

}  // namespace

Result<std::vector<ProwlarrIndexer>> readProwlarrIndexers(sqlite3* db, std::string_view context) {
  const std::string sql =
      "SELECT Id, Name, COALESCE(Implementation, ''), COALESCE(Settings, '{}'), COALESCE(Enable, 1), "
      "COALESCE(Priority, 0) FROM Indexers";
  using R = ProwlarrIndexer;
  auto indexers = readBuilt<R>(db, context, sql, {&R::ID, &R::Name, &R::Implementation, &R::Settings, &R::Enable, &R::Priority});
  if (!indexers) return indexers;
  for (R& i : *indexers) i.Settings = withURLAndKey(i.Settings);
  return indexers;
}

}  // namespace orvel::source::layouts
