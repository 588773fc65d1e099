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

}  // namespace testrows
