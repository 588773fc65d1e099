/*
 * Parses an argument list against a table of option definitions and looks for databases named
 * twice among the values. The same table drives parsing, the usage listing and both identity
 * checks, so an entry's kind and name decide how each treats it. Objections come back as text, in
 * ParseOutcome::message or as a returned string that is empty when there is none; nothing here
 * prints or exits. sourceIsTarget needs the settled connection string, so settleDatabaseURL has to
 * run before it.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "source/identity.hpp"

namespace orvel::cli {
namespace {

// The spellings of a switch's value.
std::optional<bool> switchValue(const std::string& v) {
  // Spellings match whole and by case: "yes" or "tRUE" is in neither list and gives nullopt, which
  // parseOptions turns into an error.
  static const char* const yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const no[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* y : yes)
    if (v == y) return true;
  for (const char* n : no)
    if (v == n) return false;
  return std::nullopt;
}

}  // namespace

// Walks args once, i standing at the next unread argument. For {"-path-map", "A=B", "x"} the name
// holds no '=', so "A=B" is taken as its value and "x" is left in rest. A return on Help or Error
// keeps the values read so far and leaves rest empty.
ParseOutcome parseOptions(const std::vector<OptionDef>& defs, const std::vector<std::string>& args) {
  ParseOutcome out;
  for (const auto& d : defs) {
    out.values[d.name] = "";
    if (d.kind == OptionDef::List) out.lists[d.name];
  }
  size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
    // An empty argument or a lone "-" ends the options and stays in rest, since i has not moved;
    // the length test must come before a[1] is read.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      out.kind = ParseOutcome::Error;
      out.message = "bad flag syntax: " + a;
      return out;
    }
    ++i;
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits, so "-path-map=/a=/b" gives the value "/a=/b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto def = std::find_if(defs.begin(), defs.end(), [&](const OptionDef& d) { return d.name == name; });
    if (def == defs.end()) {
      if (name == "help" || name == "h") {
        out.kind = ParseOutcome::Help;
        return out;
      }
      out.kind = ParseOutcome::Error;
      out.message = "flag provided but not defined: -" + name;
      return out;
    }
    if (def->kind == OptionDef::Switch) {
      // A switch does not look at the next argument: "-dry-run false" turns it on, and "false"
      // ends the options and lands in rest.
      if (!hasValue) value = "true";
      else if (auto b = switchValue(value)) value = *b ? "true" : "false";
      else {
        out.kind = ParseOutcome::Error;
        out.message = "invalid boolean value \"" + value + "\" for -" + name + ": parse error";
        return out;
      }
      out.values[name] = value;
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) {
        out.kind = ParseOutcome::Error;
        out.message = "flag needs an argument: -" + name;
        return out;
      }
      // Taken whatever it looks like: "-sonarr -dry-run" stores "-dry-run" as the value and leaves
      // the switch unset.
      value = args[i++];
    }
    out.values[name] = value;
    if (def->kind == OptionDef::List) out.lists[name].push_back(value);
  }
  out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

std::string usageText(const std::string& program, const std::vector<OptionDef>& defs) {
  std::vector<OptionDef> sorted = defs;
  std::sort(sorted.begin(), sorted.end(), [](const OptionDef& a, const OptionDef& b) { return a.name < b.name; });
  std::string s = "Usage of " + program + ":\n";
  for (const auto& d : sorted) {
    s += "  -" + d.name;
    if (d.kind != OptionDef::Switch) s += " " + d.valueName;
    s += "\n    \t" + d.usage + "\n";
  }
  return s;
}

const std::vector<OptionDef>& migrateOptions() {
  // Built on the first call and kept until the program ends, so the returned reference stays good.
  // The order decides which of two clashing sources sameSourceFile names first.
  static const std::vector<OptionDef> defs = {
      {"sonarr", "Sonarr database: SQLite file, data folder, backup zip or postgres:// URL"},
      {"radarr", "Radarr database: SQLite file, data folder, backup zip or postgres:// URL"},
      {"sonarr-anime", "Sonarr-anime database: SQLite file, data folder, backup zip or postgres:// URL"},
      {"radarr-anime", "Radarr-anime database: SQLite file, data folder, backup zip or postgres:// URL"},
      {"lidarr", "Lidarr database: SQLite file, data folder, backup zip or postgres:// URL"},
      {"readarr", "Readarr database: SQLite file, data folder, backup zip or postgres:// URL"},
      {"prowlarr", "Prowlarr database: SQLite file, data folder, backup zip or postgres:// URL"},
      {"database-url", "PostgreSQL connection string (or set DATABASE_URL env)"},
      {"dry-run", "Run the whole import and roll it back at the end: nothing is kept", OptionDef::Switch},
      {"path-map", "Store paths that start with FROM with TO in its place (repeatable)", OptionDef::List,
       "FROM=TO"},
      {"report-json", "Also write the run's report as JSON to this file"},
      {"version", "Print the version and exit", OptionDef::Switch},
  };
  return defs;
}

std::string leftoverArguments(const std::vector<std::string>& rest) {
  if (rest.empty()) return "";
  return "argument not expected after the options: \"" + rest.front() +
         "\" (each value follows its option; quote a path that holds a blank)";
}

namespace {

// The application whose database a source option names.
std::string_view appOf(std::string_view option) {
  // "sonarr-anime" gives "sonarr". The result is a view into the caller's string and must not
  // outlive it.
  if (option.ends_with("-anime")) option.remove_suffix(6);
  return option;
}

bool isSourceOption(const OptionDef& d) {
  // Sources are told by exclusion: a new Text option that names no database must be excluded here,
  // or its value would be identified as one.
  return d.kind == OptionDef::Text && d.name != "database-url" && d.name != "report-json";
}

}  // namespace

std::string sameSourceFile(const std::vector<OptionDef>& defs, const std::map<std::string, std::string>& values) {
  std::vector<std::pair<std::string, source::DatabaseIdentity>> seen;
  for (const auto& d : defs) {
    if (!isSourceOption(d)) continue;
    auto it = values.find(d.name);
    if (it == values.end() || it->second.empty()) continue;
    source::DatabaseIdentity id = source::identifySource(appOf(d.name), it->second);
    for (const auto& [name, other] : seen) {
      if (other.sameAs(id)) {
        return "-" + name + " and -" + d.name + " name the same " + (id.isPostgres() ? "database" : "file") + " (" +
               id.shown + "): give each application's own database once";
      }
    }
    seen.emplace_back(d.name, std::move(id));
  }
  // The report file is replaced whole: it must never be one of the sources.
  if (auto it = values.find("report-json"); it != values.end() && !it->second.empty()) {
    source::DatabaseIdentity id = source::identifyFile(it->second);
    for (const auto& [name, other] : seen)
      if (other.sameAs(id)) return "-report-json names the database of -" + name + " (" + id.path + "): a source is only ever read";
  }
  return "";
}

std::string sourceIsTarget(const std::vector<OptionDef>& defs, const std::map<std::string, std::string>& values,
                           const std::string& targetURL) {
  // Without an identity for the target there is nothing to compare, and the check raises no
  // objection.
  const auto target = source::identifyPostgres(targetURL, "");
  if (!target) return "";
  for (const auto& d : defs) {
    if (!isSourceOption(d)) continue;
    auto it = values.find(d.name);
    if (it == values.end() || it->second.empty()) continue;
    const source::DatabaseIdentity id = source::identifySource(appOf(d.name), it->second);
    if (id.sameAs(*target))
      return "-" + d.name + " names the target database itself (" + id.shown +
             "): the import writes there, a source is only ever read";
  }
  return "";
}

// An empty option or an empty variable counts as not given; env may be null, which is what getenv
// yields for an unset variable.
std::string settleDatabaseURL(const std::string& option, const char* env, const std::string& fallback) {
  if (!option.empty()) return option;
  if (env && *env) return env;
  return fallback;
}

}  // namespace orvel::cli
