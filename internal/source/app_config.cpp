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

// The PostgreSQL settings config.xml gives, each nullopt when it gives none.
struct ConfigValues {
  std::optional<std::string> host, port, user, password, mainDb;
};

Result<ConfigValues> configValues(std::string_view xml, const std::string& name) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed)
    return fail("read " + name + ": " + parsed.description() + " at offset " + std::to_string(parsed.offset));
  pugi::xpath_node_set configs = doc.select_nodes("//Config");
  if (configs.size() != 1)
    return fail("read " + name + ": " + (configs.empty() ? "no <Config> element" : "more than one <Config> element"));
  const pugi::xml_node config = configs.first().node();
  return ConfigValues{setting(config, "PostgresHost"), setting(config, "PostgresPort"), setting(config, "PostgresUser"),
                      setting(config, "PostgresPassword"), setting(config, "PostgresMainDb")};
}

Result<std::string> readConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("read " + path + ": " + std::strerror(errno));
  return text.str();
}

// One setting the environment gives: the variable as it is spelled, and its value.
struct Override {
  std::string variable;
  std::string value;
};
struct Overrides {
  std::optional<Override> host, port, user, password, mainDb;
};

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The application's own configuration reads every environment variable,
// "__" in its name standing for ":", and takes a name without regard to
// case: SONARR__POSTGRES__HOST and Sonarr__Postgres__Host both set
// "sonarr:postgres:host". Of two that set one key to different values it
// takes either.
Result<Overrides> environmentOverrides(std::string_view app, const char* const* environment) {
  const std::pair<const char*, std::optional<Override> Overrides::*> keys[] = {
      {"host", &Overrides::host},         {"port", &Overrides::port},     {"user", &Overrides::user},
      {"password", &Overrides::password}, {"maindb", &Overrides::mainDb},
  };
  const std::string section = std::string(app) + ":postgres:";
  Overrides found;
  for (const char* const* e = environment; e && *e; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string variable(entry.substr(0, eq));
    std::string key;
    for (size_t i = 0; i < variable.size(); ++i) {
      if (variable.compare(i, 2, "__") == 0) {
        key += ':';
        ++i;
      } else {
        key += lowered(variable[i]);
      }
    }
    if (!key.starts_with(section)) continue;
    for (const auto& [name, field] : keys) {
      if (key.compare(section.size(), std::string::npos, name) != 0) continue;
      Override next{variable, std::string(entry.substr(eq + 1))};
      std::optional<Override>& slot = found.*field;
      if (slot && slot->value != next.value)
        return fail("environment: " + slot->variable + " and " + next.variable +
                    " are both set, to different values, and the application takes either of them: unset one");
      if (!slot) slot = std::move(next);
    }
  }
  return found;
}

// A port number as the application converts it: an integer, blanks around
// it and a sign allowed.
std::optional<long long> integer(std::string text) {
  text = trimmed(std::move(text));
  if (text.starts_with('+')) text.erase(0, 1);
  long long n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

// The settings as the application takes them: each from the environment
// when a variable sets it (even to the empty text; a port of 0 counts as
// not set), else from config.xml, else the application's default.
Result<std::optional<PostgresSettings>> settle(std::string_view app, const ConfigValues& config,
                                               const Overrides& env, const std::string& name) {
  auto pick = [](const std::optional<Override>& o, const std::optional<std::string>& c) {
    return o ? std::optional<std::string>(o->value) : c;
  };
  const std::string host = pick(env.host, config.host).value_or("");
  if (trimmed(host).empty()) return std::optional<PostgresSettings>();
  PostgresSettings s;
  s.host = host;
  s.user = pick(env.user, config.user).value_or("");
  s.password = pick(env.password, config.password).value_or("");
  s.mainDb = pick(env.mainDb, config.mainDb).value_or(std::string(app) + "-main");
  std::optional<long long> envPort;
  if (env.port) {
    envPort = integer(env.port->value);
    if (!envPort || *envPort < 0 || *envPort > 65535)
      return fail("environment " + env.port->variable + ": \"" + env.port->value + "\" is not a port number");
  }
  if (envPort && *envPort != 0) {
    s.port = static_cast<int>(*envPort);
  } else if (config.port) {
    const std::string& port = *config.port;
    int p = 0;
    const char* end = port.data() + port.size();
    auto [ptr, ec] = std::from_chars(port.data() + (port.starts_with('+') ? 1 : 0), end, p);
    if (ec != std::errc() || ptr != end || p < 1 || p > 65535)
      return fail("read " + name + ": PostgresPort \"" + port + "\" is not a port number");
    s.port = p;
  }
  for (const std::string* v : {&s.host, &s.user, &s.password, &s.mainDb})
    if (v->find('\0') != std::string::npos) return fail("read " + name + ": a PostgreSQL setting holds a NUL character");
  for (const std::optional<Override>* o : {&env.host, &env.port, &env.user, &env.password, &env.mainDb})
    if (*o && !(o == &env.port && envPort == 0)) s.variables.push_back((*o)->variable);
  return std::optional<PostgresSettings>(std::move(s));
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
  auto values = configValues(xml, name);
  if (!values) return std::unexpected(values.error());
  return settle(app, *values, {}, name);
}

Result<std::optional<PostgresSettings>> postgresSettingsOfFile(std::string_view app, const std::string& path) {
  auto text = readConfig(path);
  if (!text) return std::unexpected(text.error());
  return postgresSettings(app, *text, path);
}

Result<std::optional<PostgresSettings>> postgresSettingsOf(std::string_view app,
                                                           const std::optional<std::string>& configPath,
                                                           const char* const* environment) {
  ConfigValues values;
  if (configPath) {
    auto text = readConfig(*configPath);
    if (!text) return std::unexpected(text.error());
    auto read = configValues(*text, *configPath);
    if (!read) return std::unexpected(read.error());
    values = std::move(*read);
  }
  auto overrides = environmentOverrides(app, environment);
  if (!overrides) return std::unexpected(overrides.error());
  return settle(app, values, *overrides, configPath.value_or("config.xml"));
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
