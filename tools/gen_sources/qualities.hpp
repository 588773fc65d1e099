// The quality catalogues of the four media applications and the quality
// profiles built from their templates.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "random.hpp"

namespace gensrc {

struct Quality {
  int64_t id;
  std::string name;
  std::string source;  // empty for audio and book qualities
  int resolution;
};

struct QualityGroup {
  std::string name;
  std::vector<int64_t> members;
};

struct ProfileTemplate {
  std::string name;
  std::vector<int64_t> allowed;
  int64_t cutoff;  // a quality id
};

struct AppQualities {
  std::vector<Quality> list;  // lowest first
  std::vector<QualityGroup> groups;
  std::vector<ProfileTemplate> profiles;
  std::vector<int64_t> common;  // the qualities files usually have, repeats weigh
  std::string extension;        // of media files
};

const AppQualities& sonarrQualities();

const AppQualities& radarrQualities();

const AppQualities& lidarrQualities();

const AppQualities& readarrQualities();

const Quality& qualityOf(const AppQualities& q, int64_t id);

// One node of a profile's item tree: a quality of its own (quality >= 0) or
// a group of qualities.
struct ProfileNode {
  int64_t quality = -1;
  bool allowed = false;
  int64_t groupId = 0;
  std::string groupName;
  std::vector<std::pair<int64_t, bool>> members;  // quality id, allowed
};

struct Profile {
  int64_t id;
  std::string name;
  int64_t cutoff;  // a quality id
  std::vector<ProfileNode> nodes;
};

Profile buildProfile(const AppQualities& q, int64_t id, const ProfileTemplate& t);

// A few of the application's profile templates, in template order, with ids from 1.
std::vector<Profile> chooseProfiles(Rng& rng, const AppQualities& q, const std::string& extraName);

}  // namespace gensrc
