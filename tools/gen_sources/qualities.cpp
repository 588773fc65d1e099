/*
 * Defines what qualities each media application knows and turns profile templates into the item
 * trees that a source stores. Each catalogue is a function-local static, built on the first call
 * and then shared read-only through a reference. chooseProfiles selects templates from a catalogue
 * and hands each to buildProfile, which walks the whole quality list and marks what the template
 * allows. Ids tie the parts together: groups, templates, cutoffs and the common list all refer to
 * entries of the same catalogue's quality list.
 */
#include "qualities.hpp"

#include <algorithm>

namespace gensrc {

// Group members and cutoffs are quality ids, so the HD-1080p profile's cutoff of 3 names
// WEBDL-1080p itself and not the group that holds it. Repeats in the common list act as weights:
// id 3 fills three of its eleven places.
const AppQualities& sonarrQualities() {
  static const AppQualities q{
      {{0, "Unknown", "unknown", 0},          {1, "SDTV", "television", 480},
       {12, "WEBRip-480p", "webRip", 480},    {8, "WEBDL-480p", "web", 480},
       {2, "DVD", "dvd", 480},                {13, "Bluray-480p", "bluray", 480},
       {4, "HDTV-720p", "television", 720},   {9, "HDTV-1080p", "television", 1080},
       {10, "Raw-HD", "televisionRaw", 1080}, {14, "WEBRip-720p", "webRip", 720},
       {5, "WEBDL-720p", "web", 720},         {6, "Bluray-720p", "bluray", 720},
       {15, "WEBRip-1080p", "webRip", 1080},  {3, "WEBDL-1080p", "web", 1080},
       {7, "Bluray-1080p", "bluray", 1080},   {20, "Bluray-1080p Remux", "blurayRaw", 1080},
       {16, "HDTV-2160p", "television", 2160}, {17, "WEBRip-2160p", "webRip", 2160},
       {18, "WEBDL-2160p", "web", 2160},      {19, "Bluray-2160p", "bluray", 2160},
       {21, "Bluray-2160p Remux", "blurayRaw", 2160}},
      {{"WEB 480p", {12, 8}}, {"WEB 720p", {14, 5}}, {"WEB 1080p", {15, 3}}, {"WEB 2160p", {17, 18}}},
      {{"Any", {1, 12, 8, 2, 13, 4, 9, 14, 5, 6, 15, 3, 7, 16, 17, 18, 19}, 1},
       {"SD", {1, 12, 8, 2, 13}, 1},
       {"HD-720p", {4, 14, 5, 6}, 4},
       {"HD-1080p", {9, 15, 3, 7}, 3},
       {"Ultra-HD", {16, 17, 18, 19}, 18},
       {"HD - 720p/1080p", {4, 14, 5, 6, 9, 15, 3, 7}, 5}},
      {3, 3, 3, 15, 15, 7, 5, 4, 9, 18, 1},
      ".mkv"};
  return q;
}

// Ids have meaning only within one catalogue: 20 is Bluray-480p here but Bluray-1080p Remux in
// Sonarr's list.
const AppQualities& radarrQualities() {
  static const AppQualities q{
      {{0, "Unknown", "unknown", 0},        {24, "CAM", "cam", 480},
       {1, "SDTV", "tv", 480},              {2, "DVD", "dvd", 480},
       {8, "WEBDL-480p", "webdl", 480},     {12, "WEBRip-480p", "webrip", 480},
       {20, "Bluray-480p", "bluray", 480},  {21, "Bluray-576p", "bluray", 576},
       {4, "HDTV-720p", "tv", 720},         {5, "WEBDL-720p", "webdl", 720},
       {14, "WEBRip-720p", "webrip", 720},  {6, "Bluray-720p", "bluray", 720},
       {9, "HDTV-1080p", "tv", 1080},       {3, "WEBDL-1080p", "webdl", 1080},
       {15, "WEBRip-1080p", "webrip", 1080}, {7, "Bluray-1080p", "bluray", 1080},
       {30, "Remux-1080p", "bluray", 1080}, {16, "HDTV-2160p", "tv", 2160},
       {18, "WEBDL-2160p", "webdl", 2160},  {17, "WEBRip-2160p", "webrip", 2160},
       {19, "Bluray-2160p", "bluray", 2160}, {31, "Remux-2160p", "bluray", 2160}},
      {{"WEB 480p", {8, 12}}, {"WEB 720p", {5, 14}}, {"WEB 1080p", {3, 15}}, {"WEB 2160p", {18, 17}}},
      {{"Any", {1, 2, 8, 12, 20, 21, 4, 5, 14, 6, 9, 3, 15, 7, 30, 16, 18, 17, 19, 31}, 1},
       {"SD", {1, 2, 8, 12, 20, 21}, 1},
       {"HD-720p", {4, 5, 14, 6}, 6},
       {"HD-1080p", {9, 3, 15, 7, 30}, 7},
       {"Ultra-HD", {16, 18, 17, 19, 31}, 19},
       {"HD - 720p/1080p", {4, 5, 14, 6, 9, 3, 15, 7}, 5}},
      {7, 7, 7, 3, 3, 15, 30, 6, 19, 31, 2},
      ".mkv"};
  return q;
}

// Audio qualities have no resolution and carry 0, as the book qualities do.
const AppQualities& lidarrQualities() {
  static const AppQualities q{
      {{0, "Unknown", "", 0},
       {1, "MP3-192", "", 0},
       {3, "MP3-256", "", 0},
       {2, "MP3-VBR-V0", "", 0},
       {4, "MP3-320", "", 0},
       {10, "AAC-256", "", 0},
       {6, "FLAC", "", 0},
       {7, "ALAC", "", 0},
       {21, "FLAC 24bit", "", 0}},
      {{"High Quality Lossy", {2, 4, 10}}, {"Lossless", {6, 7, 21}}},
      {{"Any", {1, 3, 2, 4, 10, 6, 7, 21}, 1},
       {"Lossless", {6, 7, 21}, 6},
       {"Standard", {1, 3, 2, 4}, 4},
       {"High Quality", {2, 4, 10, 6, 7}, 6}},
      {6, 6, 6, 4, 4, 2, 21, 10},
      ".flac"};
  return q;
}

const AppQualities& readarrQualities() {
  static const AppQualities q{{{0, "Unknown", "", 0},
                               {1, "PDF", "", 0},
                               {2, "MOBI", "", 0},
                               {3, "EPUB", "", 0},
                               {4, "AZW3", "", 0},
                               {10, "MP3", "", 0},
                               {11, "M4B", "", 0},
                               {12, "FLAC", "", 0}},
                              {{"Audiobook", {10, 11, 12}}},
                              {{"eBook", {1, 2, 3, 4}, 3}, {"Spoken", {10, 11, 12}, 11}, {"Any", {1, 2, 3, 4, 10, 11, 12}, 3}},
                              {3, 3, 3, 4, 1, 11, 10},
                              ".epub"};
  return q;
}

// An unknown id yields the first entry, which is "Unknown" in all four catalogues. The list must
// not be empty.
const Quality& qualityOf(const AppQualities& q, int64_t id) {
  for (const auto& x : q.list) {
    if (x.id == id) return x;
  }
  return q.list.front();
}

// Every quality of the catalogue appears in the result, allowed or not, in list order. A group
// stands where its first listed member would be: in Sonarr's list, quality 12 places "WEB 480p"
// third, and quality 8 after it is skipped.
Profile buildProfile(const AppQualities& q, int64_t id, const ProfileTemplate& t) {
  Profile p{id, t.name, t.cutoff, {}};
  auto isAllowed = [&](int64_t qid) { return std::find(t.allowed.begin(), t.allowed.end(), qid) != t.allowed.end(); };
  // Groups already placed are recognised by name, so names must be unique within a catalogue.
  std::vector<std::string> emitted;
  // Group ids start well above the quality ids, the highest of which is 31, and begin again at
  // 1000 for each profile.
  int64_t nextGroup = 1000;
  for (const auto& quality : q.list) {
    const QualityGroup* group = nullptr;
    for (const auto& g : q.groups) {
      if (std::find(g.members.begin(), g.members.end(), quality.id) != g.members.end()) group = &g;
    }
    if (group == nullptr) {
      ProfileNode n;
      n.quality = quality.id;
      n.allowed = isAllowed(quality.id);
      p.nodes.push_back(std::move(n));
      continue;
    }
    if (std::find(emitted.begin(), emitted.end(), group->name) != emitted.end()) continue;
    emitted.push_back(group->name);
    ProfileNode n;
    n.groupId = nextGroup++;
    n.groupName = group->name;
    for (int64_t m : group->members) {
      n.members.emplace_back(m, isAllowed(m));
      // One allowed member is enough to allow the group, while each member keeps its own flag.
      // Lidarr's "Standard" allows 2 and 4 but not 10, so "High Quality Lossy" is allowed with 10
      // switched off.
      n.allowed = n.allowed || isAllowed(m);
    }
    p.nodes.push_back(std::move(n));
  }
  return p;
}

std::vector<Profile> chooseProfiles(Rng& rng, const AppQualities& q, const std::string& extraName) {
  std::vector<bool> take = pickSome(rng, q.profiles.size(), 0.7);
  std::vector<Profile> out;
  for (size_t i = 0; i < q.profiles.size(); ++i) {
    // The second condition forces a template in when those left are just enough to reach two
    // profiles. With four templates and none taken so far, indexes 2 and 3 are both added. Ids
    // follow the output size, so skipped templates leave no gaps.
    if (take[i] || out.size() + (q.profiles.size() - i) <= 2) out.push_back(buildProfile(q, static_cast<int64_t>(out.size()) + 1, q.profiles[i]));
  }
  if (!extraName.empty()) {
    // Works on a copy, since the catalogue is shared and only the name changes. The draw covers
    // all templates, so the extra profile may repeat the contents of one already chosen. Without
    // an extra name no draw is made.
    ProfileTemplate t = q.profiles[rng.below(q.profiles.size())];
    t.name = extraName;
    out.push_back(buildProfile(q, static_cast<int64_t>(out.size()) + 1, t));
  }
  return out;
}

}  // namespace gensrc
