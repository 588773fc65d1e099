// Small pieces the media importers share: the external identifier texts they
// build, the JSON texts they write themselves, and the path and file name of
// an imported file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace orvel::migrate {

// {"<key>": <n>}, with one blank after the colon, e.g. {"tvdb": 81189}.
std::string numericExternalID(std::string_view key, int64_t n);

// A text as a JSON string; fails on invalid UTF-8 instead of altering it.
Result<std::string> jsonString(const std::string& s);
// A list of texts as a JSON array of strings; fails on invalid UTF-8.
Result<std::string> jsonStringArray(const std::vector<std::string>& items);

// Where an imported file is recorded: the absolute path when the source has
// one, else the relative path; the relative path as file name when there is
// one, else the last element of the absolute path.
struct FileTarget {
  std::string path;
  std::string fileName;
};
FileTarget fileTarget(const std::string& relativePath, const std::string& path);

}  // namespace orvel::migrate
