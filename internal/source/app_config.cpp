#include "source/app_config.hpp"

#include <pugixml.hpp>

#include "source/url.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orvel::source {
namespace {

// What the application's trim takes off both ends.
std::string trimmed(std::string s) {
  const char* blanks = " \t\n\r\v\f";
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// The text of an element and of everything inside it, in document order.
void appendText(const pugi::xml_node& n, std::string& out) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    else if (c.type() == pugi::node_element) appendText(c, out);
  }
}

// The value of setting `key`: the text of the only element of that name
// inside <Config>, trimmed; nullopt for none or several.
std::optional<std::string> setting(const pugi::xml_node& config, const char* key) {
  pugi::xml_node found;
  int n = 0;
  for (const pugi::xpath_node& d : config.select_nodes((std::string(".//") + key).c_str())) {
    found = d.node();
    ++n;
  }
  if (n != 1) return std::nullopt;
  std::string text;
  appendText(found, text);
  return trimmed(std::move(text));
}

}  // namespace

std::vector<std::string> databaseNames(std::string_view app) {
  std::vector<std::string> names{std::string(app) + ".db"};
  if (app == "sonarr" || app == "radarr" || app == "prowlarr") names.emplace_back("nzbdrone.db");
  return names;
}

std::string databaseNamesText(std::string_view app) {
  std::string text;
  for (const std::string& name : databaseNames(app)) text += (text.empty() ? "" : " or ") + name;
  return text;
}

Result<std::optional<PostgresSettings>> postgresSettings(std::string_view app, std::string_view xml,
                                                         const std::string& name) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed)
    return fail("read " + name + ": " + parsed.description() + " at offset " + std::to_string(parsed.offset));
  pugi::xpath_node_set configs = doc.select_nodes("//Config");
  if (configs.size() != 1)
    return fail("read " + name + ": " + (configs.empty() ? "no <Config> element" : "more than one <Config> element"));
  const pugi::xml_node config = configs.first().node();

  const std::optional<std::string> host = setting(config, "PostgresHost");
  if (!host || host->empty()) return std::optional<PostgresSettings>();
  PostgresSettings s;
  s.host = *host;
  s.user = setting(config, "PostgresUser").value_or("");
  s.password = setting(config, "PostgresPassword").value_or("");
  s.mainDb = setting(config, "PostgresMainDb").value_or(std::string(app) + "-main");
  if (auto port = setting(config, "PostgresPort")) {
    int p = 0;
    const char* end = port->data() + port->size();
    auto [ptr, ec] = std::from_chars(port->data() + (port->starts_with('+') ? 1 : 0), end, p);
    if (ec != std::errc() || ptr != end || p < 1 || p > 65535)
      return fail("read " + name + ": PostgresPort \"" + *port + "\" is not a port number");
    s.port = p;
  }
  for (const std::string* v : {&s.host, &s.user, &s.password, &s.mainDb})
    if (v->find('\0') != std::string::npos) return fail("read " + name + ": a PostgreSQL setting holds a NUL character");
  return std::optional<PostgresSettings>(std::move(s));
}

Result<std::optional<PostgresSettings>> postgresSettingsOfFile(std::string_view app, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("read " + path + ": " + std::strerror(errno));
  return postgresSettings(app, text.str(), path);
}

std::string connectionString(const PostgresSettings& s) {
  std::string url = "postgresql://";
  if (!s.user.empty() || !s.password.empty()) {
    url += percentEncoded(s.user);
    if (!s.password.empty()) url += ":" + percentEncoded(s.password);
    url += '@';
  }
  // Every host of a list on the one port, as the application connects.
  const std::vector<std::string> hosts = splitCommas(s.host);
  for (size_t i = 0; i < hosts.size(); ++i)
    url += (i == 0 ? "" : ",") + urlHost(hosts[i]) + ":" + std::to_string(s.port);
  return url + "/" + percentEncoded(s.mainDb);
}

std::string describe(const PostgresSettings& s) {
  return "database \"" + s.mainDb + "\" on " + s.host + ":" + std::to_string(s.port);
}

}  // namespace orvel::source
