// Connection strings: the pool's own keys are taken out, libpq checks the rest.
#include <libpq-fe.h>

#include <array>
#include <cctype>
#include <vector>

#include "db/conninfo.hpp"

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

// libpq reads the user information up to the first '@' before any '/',
// so a '?' in a password does not start the query. Then come the hosts,
// separated by ',', each an IPv6 address in brackets (which may hold a '?')
// or a name up to ':', '/', '?' or ',', each with an optional ":port"; the
// query is the text after the first '?' that follows them.
size_t queryStart(const std::string& url) {
  const size_t n = url.size();
  size_t start = url.find("://") + 3;
  size_t p = start;
  while (p < n && url[p] != '@' && url[p] != '/') ++p;
  p = (p < n && url[p] == '@') ? p + 1 : start;
  auto endsHost = [&](std::string_view stops) { return p >= n || stops.find(url[p]) != std::string_view::npos; };
  for (;;) {
    if (p < n && url[p] == '[') {
      p = url.find(']', p);
      if (p == std::string::npos) return p;
      ++p;
    } else {
      while (!endsHost(":/?,")) ++p;
    }
    if (p < n && url[p] == ':') {
      ++p;
      while (!endsHost("/?,")) ++p;
    }
    if (p >= n || url[p] != ',') break;
    ++p;
  }
  return url.find('?', p);
}

// Drops the pool parameters from a URL's query and keeps every other part
// as written, empty ones included, for libpq to judge.
std::string stripURL(const std::string& url) {
  size_t q = queryStart(url);
  if (q == std::string::npos) return url;
  std::string query = url.substr(q + 1);
  std::vector<std::string_view> kept;
  bool dropped = false;
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string_view part(query.data() + start, (amp == std::string::npos ? query.size() : amp) - start);
    if (isPoolKey(percentDecode(part.substr(0, part.find('='))))) dropped = true;
    else kept.push_back(part);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  if (!dropped) return url;
  std::string out = url.substr(0, q);
  for (size_t i = 0; i < kept.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out.append(kept[i]);
  }
  return out;
}

// Keyword/value form: key = value pairs separated by white space; values
// may be single-quoted with backslash escapes. Pool keys are dropped and the
// rest kept as written. A text without pool keys, or one that does not
// tokenize, is returned unchanged for libpq to judge.
std::string stripKeywords(const std::string& s) {
  std::string out;
  bool dropped = false;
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
    if (isPoolKey(key)) {
      dropped = true;
    } else {
      // A leading blank keeps the result in keyword form even when its
      // first key happens to look like a URL.
      out += ' ';
      out += s.substr(begin, std::min(i, n) - begin);
    }
  }
  return dropped ? out : s;
}

bool isWord(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// libpq's parse errors may quote a piece of the string, which can hold a
// password. Only an option name is kept (a plain word after "connection
// option " or "URI query parameter: "); everything from the first double
// quote to the last is hidden otherwise.
std::string redact(std::string msg) {
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  size_t first = msg.find('"');
  size_t last = msg.rfind('"');
  if (first == std::string::npos || first == last) return first == std::string::npos ? msg : msg.substr(0, first) + "\"***\"";
  std::string_view before(msg.data(), first);
  std::string_view inner(msg.data() + first + 1, last - first - 1);
  std::string_view after(msg.data() + last + 1, msg.size() - last - 1);
  if ((before.ends_with("connection option ") || before.ends_with("URI query parameter: ")) && isWord(inner))
    return msg;
  if (before.ends_with("missing ") && inner.starts_with("=\" after \"") && after == " in connection info string")
    return std::string(before) + "\"=\" after \"***\"" + std::string(after);
  return std::string(before) + "\"***\"" + std::string(after);
}

// libpq takes a URL's user information up to the first '@' before any
// '/'. An unencoded '/' or '@' in a user name or password moves the
// border: pieces of the password become the host, the port or the
// database name, and libpq's messages would then quote them. Such a URL
// is refused before libpq sees it, with words instead of the pieces.
bool credentialsMisplaced(const std::string& url) {
  const size_t start = url.find("://") + 3;
  size_t p = start;
  while (p < url.size() && url[p] != '@' && url[p] != '/') ++p;
  if (p < url.size() && url[p] == '@') {
    // A second '@' in the host part: the password held one.
    size_t end = p + 1;
    while (end < url.size() && url[end] != '/' && url[end] != '?') ++end;
    return url.find('@', p + 1) < end;
  }
  // No user information by libpq's reading, yet an '@' before the query:
  // a '/' in the user name or password ended the host early.
  const size_t query = url.find('?', p);
  const size_t at = url.find('@', p);
  return at != std::string::npos && (query == std::string::npos || at < query);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::string hideCredentials(std::string message, const char* user, const char* password) {
  if (password && *password) replaceAll(message, password, "***");
  if (user && *user) replaceAll(message, "\"" + std::string(user) + "\"", "\"***\"");
  return message;
}

Result<PoolConfig> ParseConfig(const std::string& databaseURL) {
  PoolConfig cfg;
  if (databaseURL.find('\0') != std::string::npos) return fail("the connection string holds a NUL byte");
  if (isURL(databaseURL) && credentialsMisplaced(databaseURL))
    return fail(
        "the URL's user name or password holds an unencoded \"/\" or \"@\": the characters /, @, :, ? and # "
        "in them must be percent-encoded (%2F, %40, %3A, %3F, %23)");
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
