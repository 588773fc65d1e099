// Decoding of the JSON texts a source keeps: quality profile item trees
// and indexer settings. Pure functions: no I/O, no state, no logging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace orvel::source {

struct QualityDef {
  int64_t ID = 0;
  std::string Name;
  std::string Source;
  int64_t Resolution = 0;
};

struct QualityItem {
  std::optional<QualityDef> Quality;
  std::vector<QualityItem> Items;
  bool Allowed = false;
  int64_t ID = 0;
  std::string Name;
};

// One JSON value: an array of nodes, or null (an empty list). Any other
// shape, a value of the wrong type anywhere or bad syntax fails the whole text.
Result<std::vector<QualityItem>> ParseQualityItems(std::string_view itemsJSON);
// Allowed quality names, depth first, a node before the nodes under it.
std::vector<std::string> ExtractAllowedQualities(const std::vector<QualityItem>& items);
// The name of the first quality (depth first) whose id is cutoffID; empty when none.
std::string FindCutoffName(const std::vector<QualityItem>& items, int64_t cutoffID);
// The name of the first group node (a node without a quality of its own),
// depth first, whose own id is cutoffID; empty when none. The applications
// name a group's id as the cutoff when the cutoff quality is in a group.
std::string FindCutoffGroupName(const std::vector<QualityItem>& items, int64_t cutoffID);

struct IndexerSettings {
  std::string url;
  std::string apiKey;
  std::string baseUrl;  // where the applications keep an indexer's URL
};
// "url", "apiKey" and "baseUrl" of a settings object, by exact key; empty
// when missing, not strings, or the text is not an object. Never fails.
IndexerSettings ParseIndexerSettings(std::string_view settingsJSON);

}  // namespace orvel::source
