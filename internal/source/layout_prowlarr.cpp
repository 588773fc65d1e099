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

Result<std::vector<ProwlarrIndexer>> readProwlarrIndexers(Backend* db, std::string_view context) {
  auto cols = Columns::of(db, {"Indexers"});
  if (!cols) return failWrap(context, cols.error());
  const Columns& c = *cols;
  // Every column named, whether the table has it or not: a missing one
  // fails the read.
  auto orElse = [&](std::string_view column, std::string_view fallback) {
    return "COALESCE(" + c.col("Indexers", column) + ", " + std::string(fallback) + ")";
  };
  const std::string sql =
      joinSQL({"SELECT " + selectList({c.col("Indexers", "Id"), c.col("Indexers", "Name"), orElse("Implementation", "''"),
                                       orElse("Settings", "'{}'"), orElse("Enable", "1"), orElse("Priority", "0")}),
               R"(FROM "Indexers")", c.orderBy("Indexers")});
  using R = ProwlarrIndexer;
  auto indexers = readBuilt<R>(db, context, sql, {&R::ID, &R::Name, &R::Implementation, &R::Settings, &R::Enable, &R::Priority});
  if (!indexers) return indexers;
  for (R& i : *indexers) i.Settings = withURLAndKey(i.Settings);
  return indexers;
}

}  // namespace orvel::source::layouts
