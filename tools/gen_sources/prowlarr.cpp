// Prowlarr: indexers and their settings.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "applications.hpp"
#include "blocklist.hpp"
#include "json_texts.hpp"
#include "names.hpp"
#include "qualities.hpp"
#include "shared_tables.hpp"

namespace gensrc {

// Each row takes the same draws from rng in both layouts, before the code branches on the layout;
// values that only the real layout needs come from extra. A new draw on rng inside one branch
// would make the two layouts describe different libraries from that row on.
void writeProwlarr(SourceFile& f, Rng& rng, int64_t scale) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  struct Kind {
    std::string name, implementation, contract, url;
    bool apiKey;
  };
  const std::vector<Kind> kinds = {
      {"NZBgeek", "Newznab", "NewznabSettings", "https://api.nzbgeek.example", true},
      {"DrunkenSlug", "Newznab", "NewznabSettings", "https://drunkenslug.example", true},
      {"NZBFinder", "Newznab", "NewznabSettings", "https://nzbfinder.example", true},
      {"1337x", "Cardigann", "CardigannSettings", "https://1337x.example/", false},
      {"Nyaa.si", "Cardigann", "CardigannSettings", "https://nyaa.example/", false},
      {"IPTorrents", "Cardigann", "CardigannSettings", "https://iptorrents.example/", false},
      {"Jackett Torznab", "Torznab", "TorznabSettings", "http://jackett.local:9117/api/v2.0/indexers/all/results/torznab", true},
      {"Anime Tosho", "Torznab", "TorznabSettings", "https://feed.animetosho.example", false},
      {"L'Accès Privé", "Cardigann", "CardigannSettings", "https://acces-prive.example/", false},
      {"FileList.io", "FileList", "FileListSettings", "https://filelist.example", true}};

  if (layout == Layout::Real) writeVersionInfo(f, extra, 43);
  if (layout == Layout::Real) writeTags(f, {"usenet", "private", "anime"});

  const size_t n = static_cast<size_t>(10 * scale);
  auto disabled = pickSome(rng, n, 0.1);
  auto noUrl = pickSome(rng, n, 0.05);
  // The two layouts insert into different tables' column sets, so the insert is constructed inside
  // the branch and then shared by the loop.
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table(sourcetables::fixed::indexers()));
  } else {
    ins.emplace(f.table(sourcetables::real::indexers()));
  }
  for (size_t i = 0; i < n; ++i) {
    const Kind& k = kinds[i % kinds.size()];
    // The kinds repeat in a cycle and later rounds get a number: row index 10 is kind 0 again and
    // is named "NZBgeek 2".
    std::string name = i < kinds.size() ? k.name : k.name + " " + std::to_string(i / kinds.size() + 1);
    // Drawn even for kinds that do not store a key, so that the stream advances equally for every
    // row.
    std::string key = hexFrom(rng, 32);
    int64_t priority = rng.range(1, 50);
    // Starts as an object so that a row with neither a URL nor a key still stores an object.
    Json settings = Json::object();
    if (layout == Layout::Fixed) {
      if (!noUrl[i]) settings["url"] = k.url;
      if (k.apiKey || !noUrl[i]) settings["apiKey"] = key;
      // The values are positional and must follow the column order of the fixed table. Ids count
      // from 1.
      ins->row({num(static_cast<int64_t>(i) + 1), text(name), text(k.implementation), text(dumpJson(settings, layout)), flag(!disabled[i]),
                num(priority)});
      continue;
    }
    if (k.implementation == "Cardigann") {
      settings["definitionFile"] = k.name;
      settings["extraFieldData"] = {{"username", "user" + std::to_string(i)}, {"password", hexFrom(extra, 12)}};
      if (!noUrl[i]) settings["baseUrl"] = k.url;  // a definition's default mirror leaves it out
    } else {
      if (!noUrl[i]) settings["baseUrl"] = k.url;
      settings["apiPath"] = "/api";
      if (k.apiKey) settings["apiKey"] = key;
    }
    settings["baseSettings"] = {{"limitsUnit", 0}};
    // Two values here draw from extra. Elements of a braced list are evaluated left to right, so
    // the date is always drawn before the tags, which an ordinary argument list would not
    // guarantee. The 3 passed to tagsFor equals the number of tags written above.
    ins->row({num(static_cast<int64_t>(i) + 1), text(name), text(k.implementation), text(dumpJson(settings, layout)), text(k.contract),
              flag(!disabled[i]), num(priority), text(dateTime(extra)), flag(false), num(1), text(tagsJson(tagsFor(extra, 3), layout)), num(0)});
  }
  ins.reset();
}

}  // namespace gensrc
