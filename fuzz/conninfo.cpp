// ParseConfig on arbitrary connection strings, URL or keyword/value form.
//
// Checks:
//  - a parsed configuration holds no pool key: libpq reads its connection
//    string back and knows every key in it, and a URL's query names none
//    of the pool's keys;
//  - a string that names no pool key means to ParseConfig what it means to
//    libpq itself: both accept it or both refuse it, with the same options;
//  - a password given as password=<marker> or in a URL's user:<marker>@
//    never shows up in the error message.
#include <libpq-fe.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "check.hpp"
#include "db/db.hpp"

namespace {

constexpr std::string_view kMarker = "Zq7SECRETx";

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool isPoolKey(std::string_view k) {
  return k == "pool_max_conns" || k == "pool_min_conns" || k == "pool_max_conn_lifetime" ||
         k == "pool_max_conn_idle_time" || k == "pool_health_check_period";
}

bool isURL(std::string_view s) { return s.starts_with("postgresql://") || s.starts_with("postgres://"); }

// The options libpq reads from a string; nullopt-like empty map plus false when it refuses it.
bool libpqOptions(const std::string& conninfo, std::map<std::string, std::string>& out, std::string* error) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    if (error && err) *error = err;
    if (err) PQfreemem(err);
    return false;
  }
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (o->val) out[o->keyword] = o->val;
  PQconninfoFree(opts);
  return true;
}

size_t count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Whether the one marker in s is certainly a password: the value of a
// password keyword at the top level of a keyword/value string that has no
// quote or backslash before it, or the password part of a URL's user info
// (white space before the URL allowed).
bool markerIsPassword(std::string_view s) {
  s = s.substr(0, s.find('\0'));  // what libpq gets to see
  if (count(s, kMarker) != 1) return false;
  // A URL with white space in front is still meant as a URL.
  const size_t lead = std::min(s.find_first_not_of(" \t\n\v\f\r"), s.size());
  if (isURL(s.substr(lead))) s.remove_prefix(lead);
  const size_t at = s.find(kMarker);
  if (isURL(s)) {
    const size_t start = s.find("://") + 3;
    const size_t end = s.find_first_of("@/", start);
    if (end == std::string_view::npos || s[end] != '@' || at > end) return false;
    std::string_view userinfo = s.substr(start, end - start);
    const size_t colon = userinfo.find(':');
    return colon != std::string_view::npos && start + colon < at;
  }
  std::string_view before = s.substr(0, at);
  if (before.ends_with("'")) before.remove_suffix(1);
  if (!before.ends_with("password=")) return false;
  before.remove_suffix(9);
  if (!before.empty() && !std::isspace(static_cast<unsigned char>(before.back()))) return false;
  return before.find_first_of("'\\") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  auto cfg = orvel::db::ParseConfig(in);

  if (cfg) {
    std::map<std::string, std::string> opts;
    FUZZ_CHECK(libpqOptions(cfg->conninfo, opts, nullptr), fuzzcheck::show(cfg->conninfo));
    for (const auto& [k, v] : opts) FUZZ_CHECK(!k.starts_with("pool_"), k);
    if (isURL(cfg->conninfo)) {
      // The query starts at the first '?' after the user information, which
      // libpq reads up to the first '@' before any '/'.
      const std::string& ci = cfg->conninfo;
      size_t start = ci.find("://") + 3, p = start;
      while (p < ci.size() && ci[p] != '@' && ci[p] != '/') ++p;
      auto q = ci.find('?', (p < ci.size() && ci[p] == '@') ? p + 1 : start);
      if (q != std::string::npos) {
        std::string_view query(cfg->conninfo);
        query.remove_prefix(q + 1);
        while (!query.empty()) {
          auto amp = query.find('&');
          std::string_view part = query.substr(0, amp);
          std::string key = percentDecode(part.substr(0, part.find('=')));
          FUZZ_CHECK(!isPoolKey(key), fuzzcheck::show(cfg->conninfo));
          if (amp == std::string_view::npos) break;
          query.remove_prefix(amp + 1);
        }
      }
    }
  } else {
    const std::string& msg = cfg.error().message;
    FUZZ_CHECK(!msg.empty(), fuzzcheck::show(in));
    FUZZ_CHECK(msg.back() != '\n' && msg.back() != '.', fuzzcheck::show(msg));
    if (markerIsPassword(in))
      FUZZ_CHECK(msg.find(kMarker) == std::string::npos, "input " + fuzzcheck::show(in) + " error " + fuzzcheck::show(msg));
  }

  // Without pool keys (and without NUL bytes, which end the string for
  // libpq) the string reaches libpq with its meaning unchanged.
  if (in.find('\0') == std::string::npos && percentDecode(in).find("pool_") == std::string::npos) {
    std::map<std::string, std::string> direct, viaConfig;
    const bool ok = libpqOptions(in, direct, nullptr);
    // The one string libpq takes that the tool refuses: a URL whose user
    // name or password holds an unencoded '/' or '@', which libpq would
    // read as pieces of the host, port or database.
    const bool misplacedCredentials = !cfg && cfg.error().message.find("must be percent-encoded") != std::string::npos;
    FUZZ_CHECK(ok == cfg.has_value() || (ok && misplacedCredentials),
               fuzzcheck::show(in) + (cfg ? " accepted" : " refused: " + cfg.error().message));
    if (ok && cfg) {
      libpqOptions(cfg->conninfo, viaConfig, nullptr);
      FUZZ_CHECK(direct == viaConfig, fuzzcheck::show(in) + " became " + fuzzcheck::show(cfg->conninfo));
    }
  }
  return 0;
}
