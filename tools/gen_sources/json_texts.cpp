/*
 * Turns qualities, profiles, tags and image addresses into the JSON strings that text columns
 * hold. The layouts differ mainly in how a quality appears: real files hold its bare id, the fixed
 * layout embeds an object with id and name. Each text passes through dumpJson, which alone decides
 * on indentation. Keys come out in the order they are set here, because Json is an ordered type.
 */
#include "json_texts.hpp"

#include <exception>

namespace gensrc {

std::string dumpJson(const Json& j, Layout layout) {
  try {
    return layout == Layout::Real ? j.dump(2) : j.dump();
  } catch (const std::exception&) {
    // dump throws on strings that are not valid UTF-8; the result is then an empty object, even if
    // the input was an array.
    return "{}";
  }
}

Json qualityObject(const Quality& q) {
  Json o = {{"id", q.id}, {"name", q.name}};
  if (!q.source.empty()) o["source"] = q.source;
  if (q.resolution > 0) o["resolution"] = q.resolution;
  return o;
}

Json leafJson(const AppQualities& aq, int64_t quality, bool allowed, Layout layout) {
  Json leaf;
  if (layout == Layout::Real) leaf["quality"] = quality;
  else leaf["quality"] = qualityObject(qualityOf(aq, quality));
  leaf["items"] = Json::array();
  leaf["allowed"] = allowed;
  return leaf;
}

std::string profileItems(const AppQualities& aq, const Profile& p, Layout layout) {
  Json items = Json::array();
  for (const auto& n : p.nodes) {
    // An id of 0 or more marks a single quality; a negative one marks a group, whose members
    // become nested leaves.
    if (n.quality >= 0) {
      items.push_back(leafJson(aq, n.quality, n.allowed, layout));
      continue;
    }
    Json g;
    g["id"] = n.groupId;
    g["name"] = n.groupName;
    Json members = Json::array();
    for (const auto& [qid, allowed] : n.members) members.push_back(leafJson(aq, qid, allowed, layout));
    g["items"] = members;
    g["allowed"] = n.allowed;
    items.push_back(g);
  }
  return dumpJson(items, layout);
}

int64_t profileCutoff(const Profile& p, Layout layout) {
  if (layout == Layout::Real) {
    for (const auto& n : p.nodes) {
      for (const auto& m : n.members) {
        // With cutoff 7 inside group 1002, real files get 1002 and the fixed layout 7. A cutoff
        // outside every group is returned unchanged.
        if (m.first == p.cutoff) return n.groupId;
      }
    }
  }
  return p.cutoff;
}

std::string fileQuality(const AppQualities& aq, int64_t quality, Rng& rng, Layout layout) {
  Json j;
  if (layout == Layout::Real) j["quality"] = quality;
  else j["quality"] = qualityObject(qualityOf(aq, quality));
  // This takes one draw in either layout, so the caller's stream stays in step.
  j["revision"] = {{"version", rng.chance(0.05) ? 2 : 1}, {"real", 0}, {"isRepack", false}};
  return dumpJson(j, layout);
}

std::string tagsJson(const std::vector<int64_t>& tags, Layout layout) {
  Json a = Json::array();
  for (int64_t t : tags) a.push_back(t);
  return dumpJson(a, layout);
}

std::string posterImages(const std::string& kind, int64_t id, Layout layout) {
  Json a = Json::array();
  a.push_back({{"coverType", "poster"}, {"remoteUrl", "https://artworks.example.org/" + kind + "/" + std::to_string(id) + "/poster.jpg"}});
  a.push_back({{"coverType", "fanart"}, {"remoteUrl", "https://artworks.example.org/" + kind + "/" + std::to_string(id) + "/fanart.jpg"}});
  return dumpJson(a, layout);
}

std::string coverImages(const std::string& kind, const std::string& id, Layout layout) {
  Json a = Json::array();
  a.push_back({{"url", "https://covers.example.org/" + kind + "/" + id + ".jpg"}, {"coverType", "cover"}, {"extension", ".jpg"}});
  return dumpJson(a, layout);
}

}  // namespace gensrc
