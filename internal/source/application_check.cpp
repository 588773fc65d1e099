// Which application wrote a source file, told by its main table: a file
// given for the wrong option (-sonarr radarr.db) fails before any of it is
// written, instead of filing one application's profiles, folders and tags
// under another's media type and then failing its main read.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "source/application_check.hpp"
#include "source/locate.hpp"
#include "source/reader.hpp"

namespace orvel::source {
namespace {

struct Application {
  std::string_view option;  // as given on the command line
  std::string_view name;    // as the operator knows it
  std::string_view table;   // its main table, which tells it from the others
  std::string_view also;    // a further table its importer cannot do without, or ""
};

// Every application's database also holds Indexers; Prowlarr's holds none
// of the media tables.
constexpr std::array<Application, 5> kApplications = {{
    {"sonarr", "Sonarr", "Series", ""},
    {"radarr", "Radarr", "Movies", ""},
    {"lidarr", "Lidarr", "Artists", "Albums"},
    {"readarr", "Readarr", "Books", "Authors"},
    {"prowlarr", "Prowlarr", "Indexers", ""},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Status checkApplication(ArrReader& reader, std::string_view app) {
  auto names = reader.TableNames();
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> tables;
  for (const auto& n : *names) tables.push_back(lower(n));
  auto holds = [&](std::string_view table) {
    return std::find(tables.begin(), tables.end(), lower(table)) != tables.end();
  };
  const auto wanted = std::find_if(kApplications.begin(), kApplications.end(),
                                   [&](const Application& a) { return a.option == app; });
  if (wanted == kApplications.end()) return {};

  // The media application whose main table the file holds instead.
  const Application* seems = nullptr;
  for (const Application& a : kApplications) {
    if (&a != &*wanted && a.option != "prowlarr" && holds(a.table)) {
      seems = &a;
      break;
    }
  }
  const bool isProwlarr = wanted->option == "prowlarr";
  if (holds(wanted->table) && (!isProwlarr || seems == nullptr)) {
    if (wanted->also.empty() || holds(wanted->also)) return {};
    return fail("the file has " + std::string(wanted->table) + " and no " + std::string(wanted->also) +
                " table: it is not a whole " + std::string(wanted->name) + " database");
  }

  const std::string advice = "; give each option its own application's database";
  std::string what = "the file has ";
  if (seems != nullptr) {
    what += std::string(seems->table);
    if (!isProwlarr) what += " and no " + std::string(wanted->table);
    return fail(what + ": it seems to be a " + std::string(seems->name) + " database, not a " +
                std::string(wanted->name) + " one" + advice);
  }
  if (tables.empty()) return fail("the file holds no tables: it is not a " + std::string(wanted->name) + " database" + advice);
  return fail("the file has no " + std::string(wanted->table) + " table: it is not a " + std::string(wanted->name) +
              " database" + advice);
}

namespace {

Result<ArrReader> checked(Result<ArrReader> reader, std::string_view app) {
  const std::string name(app);
  if (!reader) return failWrap("open " + name + " db", reader.error());
  if (auto held = checkApplication(*reader, app); !held) return failWrap("check " + name + " db", held.error());
  return reader;
}

}  // namespace

Result<ArrReader> openApplication(const std::string& path, std::string_view app) {
  return checked(ArrReader::NewArrReader(path), app);
}

Result<ArrReader> openApplication(const Location& where, std::string_view app) {
  if (where.kind == Location::Postgres) {
    return checked(ArrReader::OpenPostgres(where.conninfo, where.described.empty() ? where.shown : where.described),
                   app);
  }
  return checked(ArrReader::NewArrReader(where.path, where.described.empty() ? where.path : where.described), app);
}

}  // namespace orvel::source
