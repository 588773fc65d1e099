// ParseConfig on arbitrary connection strings, URL or keyword/value form,
// judged by libpq's own parser (PQconninfoParse), never by a second copy of
// the code under test.
//
// Checks:
//  - a parsed configuration is one libpq accepts, so it holds no pool key
//    (libpq knows none of them, in either form, however encoded);
//  - a string libpq itself accepts names no pool key by libpq's own reading:
//    ParseConfig accepts it too (unless it refuses a URL whose credentials
//    hold an unencoded '/' or '@'), and its result means the same to libpq;
//  - round trip: the options libpq reads from a parsed configuration,
//    written out again in keyword/value form with pool keys put in between,
//    and as a URL with a percent-encoded pool key in its query, come back
//    from ParseConfig with the same options;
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

bool isURL(std::string_view s) { return s.starts_with("postgresql://") || s.starts_with("postgres://"); }

// The options libpq reads from a string; false when it refuses it.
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

// A value in single quotes, as the keyword/value form reads it back.
std::string quoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

constexpr std::string_view kPoolSettings[] = {"pool_max_conns=4", "pool_min_conns = '1'",
                                              "pool_max_conn_lifetime=1h", "pool_max_conn_idle_time='30 min'",
                                              "pool_health_check_period=5s"};

// The options in keyword/value form, with a pool setting before each option
// whose bit in seed is set, and one at the end.
std::string keywordForm(const std::map<std::string, std::string>& opts, uint32_t seed) {
  std::string out;
  size_t i = 0;
  for (const auto& [k, v] : opts) {
    if ((seed >> (i % 32)) & 1) out.append(kPoolSettings[i % 5]).append(" ");
    out += k + "=" + quoted(v) + " ";
    ++i;
  }
  return out.append(kPoolSettings[seed % 5]);
}

// A pool key with the characters whose bit in seed is set percent-encoded,
// in upper or lower case hex as the next bits say.
std::string encodedPoolKey(uint32_t seed) {
  constexpr std::string_view key = "pool_max_conns";
  static const char* hex[2] = {"0123456789ABCDEF", "0123456789abcdef"};
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if ((seed >> (i % 32)) & 1) {
      const char* digits = hex[(seed >> ((i + 7) % 32)) & 1];
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += key[i];
    }
  }
  return out;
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
  uint32_t seed = 2166136261u;
  for (unsigned char c : in) seed = (seed ^ c) * 16777619u;

  if (cfg) {
    std::map<std::string, std::string> opts;
    FUZZ_CHECK(libpqOptions(cfg->conninfo, opts, nullptr), fuzzcheck::show(cfg->conninfo));
    for (const auto& [k, v] : opts) FUZZ_CHECK(!k.starts_with("pool_"), k);

    // Pool keys put back among the options are taken out again, and the
    // rest keeps its meaning.
    const std::string keywords = keywordForm(opts, seed);
    auto again = orvel::db::ParseConfig(keywords);
    FUZZ_CHECK(again.has_value(), fuzzcheck::show(keywords) + " refused: " + again.error().message);
    std::map<std::string, std::string> back;
    FUZZ_CHECK(libpqOptions(again->conninfo, back, nullptr), fuzzcheck::show(again->conninfo));
    FUZZ_CHECK(back == opts, fuzzcheck::show(keywords) + " became " + fuzzcheck::show(again->conninfo));

    if (isURL(cfg->conninfo) && cfg->conninfo.find('?') == std::string::npos) {
      const std::string url = cfg->conninfo + "?" + encodedPoolKey(seed) + "=4";
      auto fromURL = orvel::db::ParseConfig(url);
      FUZZ_CHECK(fromURL.has_value(), fuzzcheck::show(url) + " refused: " + fromURL.error().message);
      std::map<std::string, std::string> urlBack;
      FUZZ_CHECK(libpqOptions(fromURL->conninfo, urlBack, nullptr), fuzzcheck::show(fromURL->conninfo));
      FUZZ_CHECK(urlBack == opts, fuzzcheck::show(url) + " became " + fuzzcheck::show(fromURL->conninfo));
    }
  } else {
    const std::string& msg = cfg.error().message;
    FUZZ_CHECK(!msg.empty(), fuzzcheck::show(in));
    FUZZ_CHECK(msg.back() != '\n' && msg.back() != '.', fuzzcheck::show(msg));
    if (markerIsPassword(in))
      FUZZ_CHECK(msg.find(kMarker) == std::string::npos, "input " + fuzzcheck::show(in) + " error " + fuzzcheck::show(msg));
  }

  // A string libpq takes as it is (no NUL byte, which ends the string for
  // libpq) names no pool key, as libpq refuses every key it does not know:
  // it reaches libpq with its meaning unchanged.
  std::map<std::string, std::string> direct;
  if (in.find('\0') == std::string::npos && libpqOptions(in, direct, nullptr)) {
    // The one string libpq takes that the tool refuses: a URL whose user
    // name or password holds an unencoded '/' or '@', which libpq would
    // read as pieces of the host, port or database.
    const bool misplacedCredentials = !cfg && cfg.error().message.find("must be percent-encoded") != std::string::npos;
    FUZZ_CHECK(cfg.has_value() || misplacedCredentials, fuzzcheck::show(in) + " refused: " + cfg.error().message);
    if (cfg) {
      std::map<std::string, std::string> viaConfig;
      libpqOptions(cfg->conninfo, viaConfig, nullptr);
      FUZZ_CHECK(direct == viaConfig, fuzzcheck::show(in) + " became " + fuzzcheck::show(cfg->conninfo));
    }
  }
  return 0;
}
