// Connection strings: the pool's own keys are taken out, libpq checks the rest.
#include <libpq-fe.h>

#include <array>
#include <cctype>

#include "db/db.hpp"

namespace orvel::db {
namespace {

constexpr std::array<std::string_view, 5> kPoolKeys = {
    "pool_max_conns", "pool_min_conns", "pool_max_conn_lifetime", "pool_max_conn_idle_time",
    "pool_health_check_period"};

bool isPoolKey(std::string_view key) {
  for (auto k : kPoolKeys)
    if (k == key) return true;
  return false;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool isURL(std::string_view s) {
  return s.starts_with("postgresql://") || s.starts_with("postgres://");
}

std::string stripURL(const std::string& url) {
  auto q = url.find('?');
  if (q == std::string::npos) return url;
  std::string head = url.substr(0, q);
  std::string query = url.substr(q + 1);
  std::string kept;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string_view part(query.data() + start, amp - start);
    std::string_view key = part.substr(0, part.find('='));
    if (!part.empty() && !isPoolKey(percentDecode(key))) {
      if (!kept.empty()) kept += '&';
      kept.append(part);
    }
    start = amp + 1;
  }
  return kept.empty() ? head : head + "?" + kept;
}

// Keyword/value form: key = value pairs separated by white space; values
// may be single-quoted with backslash escapes. Pool keys are dropped and the
// rest kept as written. When the text does not tokenize, it is returned as is
// for libpq to report.
std::string stripKeywords(const std::string& s) {
  std::string out;
  size_t i = 0, n = s.size();
  auto space = [&](size_t k) { return k < n && std::isspace(static_cast<unsigned char>(s[k])); };
  while (i < n) {
    while (space(i)) ++i;
    if (i >= n) break;
    size_t begin = i;
    while (i < n && s[i] != '=' && !space(i)) ++i;
    std::string key = s.substr(begin, i - begin);
    while (space(i)) ++i;
    if (i >= n || s[i] != '=') return s;
    ++i;
    while (space(i)) ++i;
    if (i < n && s[i] == '\'') {
      ++i;
      while (i < n && s[i] != '\'') {
        if (s[i] == '\\') ++i;
        ++i;
      }
      if (i >= n) return s;
      ++i;
    } else {
      while (i < n && !space(i)) {
        if (s[i] == '\\') ++i;
        ++i;
      }
    }
    if (!isPoolKey(key)) {
      if (!out.empty()) out += ' ';
      out += s.substr(begin, std::min(i, n) - begin);
    }
  }
  return out;
}

// libpq's parse errors may quote a piece of the string, which can be a
// password. Keep quoted option names, hide every other quoted piece.
std::string redact(std::string msg) {
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  std::string out;
  size_t i = 0;
  while (i < msg.size()) {
    size_t open = msg.find('"', i);
    if (open == std::string::npos) break;
    size_t close = msg.find('"', open + 1);
    if (close == std::string::npos) break;
    std::string_view before(msg.data() + i, open - i);
    std::string_view inner(msg.data() + open + 1, close - open - 1);
    bool name = inner == "=" || before.ends_with("connection option ") || before.ends_with("URI query parameter: ");
    out.append(before);
    out += '"';
    out.append(name ? inner : std::string_view("***"));
    out += '"';
    i = close + 1;
  }
  out.append(msg, std::min(i, msg.size()));
  return out;
}

}  // namespace

Result<PoolConfig> ParseConfig(const std::string& databaseURL) {
  PoolConfig cfg;
  cfg.conninfo = isURL(databaseURL) ? stripURL(databaseURL) : stripKeywords(databaseURL);
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(cfg.conninfo.c_str(), &err);
  if (!opts) {
    std::string m = err ? redact(err) : "out of memory";
    if (err) PQfreemem(err);
    return fail(m);
  }
  PQconninfoFree(opts);
  return cfg;
}

}  // namespace orvel::db
