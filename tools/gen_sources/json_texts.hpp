// The JSON texts the sources hold (profile items, file qualities, tags,
// images), shaped as each layout writes them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qualities.hpp"
#include "random.hpp"
#include "source_file.hpp"

namespace gensrc {

using Json = nlohmann::ordered_json;

// Real files write JSON indented over several lines; the fixed layout compact.
std::string dumpJson(const Json& j, Layout layout);

Json qualityObject(const Quality& q);

Json leafJson(const AppQualities& aq, int64_t quality, bool allowed, Layout layout);

std::string profileItems(const AppQualities& aq, const Profile& p, Layout layout);

// The cutoff as the layout stores it: the fixed layout names the quality;
// real files name the group when the cutoff quality sits in one.
int64_t profileCutoff(const Profile& p, Layout layout);

std::string fileQuality(const AppQualities& aq, int64_t quality, Rng& rng, Layout layout);

std::string tagsJson(const std::vector<int64_t>& tags, Layout layout);

std::string posterImages(const std::string& kind, int64_t id, Layout layout);

std::string coverImages(const std::string& kind, const std::string& id, Layout layout);

}  // namespace gensrc
