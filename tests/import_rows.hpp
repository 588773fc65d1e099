// Target rows as short texts, for comparing whole tables in the import tests.
#pragma once

#include <string>
#include <vector>

#include "pg_support.hpp"

namespace testrows {

// Each row as its column values joined by "|", NULL shown as <NULL>.
inline std::vector<std::string> rowTexts(const testpg::Rows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string s;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) s += '|';
      s += row[i].value_or("<NULL>");
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Every media file: its type, its media's title, path, file name, size and
// quality, by type and path. `db` is anything with query(sql): a target or
// a test database.
template <class Database>
std::vector<std::string> fileRows(const Database& db) {
  return rowTexts(db.query(
      "SELECT f.media_type, m.title, f.path, f.file_name, f.file_size, f.quality::text FROM media_files f"
      " JOIN media m ON m.id = f.media_id AND m.media_type = f.media_type ORDER BY f.media_type::text, f.path, f.id"));
}

// Every tag of a media row: the media's title and the tag's name, sorted.
template <class Database>
std::vector<std::string> tagLinks(const Database& db) {
  return rowTexts(db.query(
      "SELECT m.title, tg.name FROM media_tags mt JOIN media m ON m.id = mt.media_id AND m.media_type = mt.media_type"
      " JOIN tags tg ON tg.id = mt.tag_id ORDER BY 1, 2"));
}

// Every quality profile: name, media types, cutoff and allowed qualities, by name.
template <class Database>
std::vector<std::string> profileRows(const Database& db) {
  return rowTexts(db.query(
      "SELECT name, media_types::text, cutoff_quality::text, allowed_qualities::text FROM quality_profiles"
      " ORDER BY name, id"));
}

}  // namespace testrows
