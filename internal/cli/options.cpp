#include "cli/options.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace orvel::cli {
namespace {

// The spellings of a switch's value.
std::optional<bool> switchValue(const std::string& v) {
  static const char* const yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const no[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* y : yes)
    if (v == y) return true;
  for (const char* n : no)
    if (v == n) return false;
  return std::nullopt;
}

}  // namespace

ParseOutcome parseOptions(const std::vector<OptionDef>& defs, const std::vector<std::string>& args) {
  ParseOutcome out;
  for (const auto& d : defs) {
    out.values[d.name] = "";
    if (d.kind == OptionDef::List) out.lists[d.name];
  }
  size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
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
  static const std::vector<OptionDef> defs = {
      {"sonarr", "Path to Sonarr SQLite database"},
      {"radarr", "Path to Radarr SQLite database"},
      {"sonarr-anime", "Path to Sonarr-anime SQLite database"},
      {"radarr-anime", "Path to Radarr-anime SQLite database"},
      {"lidarr", "Path to Lidarr SQLite database"},
      {"readarr", "Path to Readarr SQLite database"},
      {"prowlarr", "Path to Prowlarr SQLite database"},
      {"database-url", "PostgreSQL connection string (or set DATABASE_URL env)"},
      {"dry-run", "Run the whole import and roll it back at the end: nothing is kept", OptionDef::Switch},
      {"path-map", "Store paths that start with FROM with TO in its place (repeatable)", OptionDef::List,
       "FROM=TO"},
      {"report-json", "Also write the run's report as JSON to this file"},
  };
  return defs;
}

std::string leftoverArguments(const std::vector<std::string>& rest) {
  if (rest.empty()) return "";
  return "argument not expected after the options: \"" + rest.front() +
         "\" (each value follows its option; quote a path that holds a blank)";
}

namespace {

// What names a file: its device and inode when it exists, else the
// absolute path with links and dot segments resolved as far as they exist.
struct FileIdentity {
  std::optional<std::pair<dev_t, ino_t>> inode;
  std::string path;
  bool operator==(const FileIdentity& o) const {
    if (inode && o.inode) return *inode == *o.inode;
    return !inode && !o.inode && path == o.path;
  }
};

FileIdentity identify(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) id.inode = std::make_pair(st.st_dev, st.st_ino);
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  id.path = ec ? path : resolved.string();
  return id;
}

}  // namespace

std::string sameSourceFile(const std::vector<OptionDef>& defs, const std::map<std::string, std::string>& values) {
  std::vector<std::pair<std::string, FileIdentity>> seen;
  for (const auto& d : defs) {
    if (d.name == "database-url" || d.name == "report-json" || d.kind != OptionDef::Text) continue;
    auto it = values.find(d.name);
    if (it == values.end() || it->second.empty()) continue;
    FileIdentity id = identify(it->second);
    for (const auto& [name, other] : seen) {
      if (other == id) {
        return "-" + name + " and -" + d.name + " name the same file (" + id.path +
               "): give each application's own database once";
      }
    }
    seen.emplace_back(d.name, std::move(id));
  }
  // The report file is replaced whole: it must never be one of the sources.
  if (auto it = values.find("report-json"); it != values.end() && !it->second.empty()) {
    FileIdentity id = identify(it->second);
    for (const auto& [name, other] : seen)
      if (other == id) return "-report-json names the database of -" + name + " (" + id.path + "): a source is only ever read";
  }
  return "";
}

std::string settleDatabaseURL(const std::string& option, const char* env, const std::string& fallback) {
  if (!option.empty()) return option;
  if (env && *env) return env;
  return fallback;
}

}  // namespace orvel::cli
