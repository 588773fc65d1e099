// Names, titles, paths, dates and sizes that look like a real library's.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "random.hpp"

namespace gensrc {

extern const std::vector<std::string> kAdjectives;
extern const std::vector<std::string> kNouns;
// Titles with quotes and letters beyond ASCII, used at a low rate.
extern const std::vector<std::string> kOddTitles;
extern const std::vector<std::string> kAnimeWords;
extern const std::vector<std::string> kAnimeTails;
extern const std::vector<std::string> kAnimeOdd;
extern const std::vector<std::string> kFirstNames;
extern const std::vector<std::string> kLastNames;
extern const std::vector<std::string> kBandOdd;
extern const std::vector<std::string> kGroups;
extern const std::vector<std::string> kMessages;
std::string pad(int64_t v, int width);

// Two words drawn in a fixed order: the operands of + are evaluated in an
// unspecified order, so two draws never share one expression.
std::string twoWords(Rng& rng, const std::vector<std::string>& a, const std::string& sep, const std::vector<std::string>& b);

std::string plural(const std::string& w);

std::string titleFrom(Rng& rng);

std::string animeTitleFrom(Rng& rng);

std::string personName(Rng& rng);

// Sonarr and Radarr sort titles: lower case, without a leading article.
std::string sortTitleOf(const std::string& title);

// A folder name as the applications build it: characters that paths
// cannot hold are dropped.
std::string folderName(const std::string& title, int64_t year);

std::string uuidFrom(Rng& rng);

std::string hexFrom(Rng& rng, int chars);

// A date-time in the applications' text form, 2018 to 2024.
std::string dateTime(Rng& rng);

std::string dateOfYear(Rng& rng, int64_t year);

// Absolute file paths, kept unique the way the applications do it: a
// second file of the same name gets " (2)" before its extension.
class UniquePaths {
 public:
  std::string claim(const std::string& path) {
    if (used_.insert(path).second) return path;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    for (int n = 2;; ++n) {
      std::string p = path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
      if (used_.insert(p).second) return p;
    }
  }

 private:
  std::unordered_set<std::string> used_;
};

int64_t fileSize(Rng& rng, int resolution);

}  // namespace gensrc
