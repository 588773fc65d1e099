/*
 * Fills the tables common to the generated sources and draws the random choices that go with them.
 * Each writer creates its table through f.table() and feeds it row by row; the indexes belong to
 * the real layout alone. Root folders and tags are numbered from 1 in list order, and tagsFor()
 * draws ids that rely on that numbering. Nothing here returns an error, as SourceFile keeps the
 * first one for finish().
 */
#include "shared_tables.hpp"

#include <algorithm>

#include "json_texts.hpp"
#include "names.hpp"

namespace gensrc {

void writeVersionInfo(SourceFile& f, Rng& rng, int64_t highest) {
  auto ins = f.table(sourcetables::real::versionInfo());
  // Needs highest to be 5 or more for five distinct ascending versions; 217 gives 1, 108, 215, 216
  // and 217.
  std::vector<int64_t> versions = {1, highest / 2, highest - 2, highest - 1, highest};
  std::vector<std::string> notes = {"InitialSetup", "schema_update", "add_indexes", "update_columns", "latest_changes"};
  std::vector<std::string> applied;
  for (size_t i = 0; i < versions.size(); ++i) {
    std::string t = dateTime(rng);
    t[10] = 'T';
    t.resize(19);
    applied.push_back(t);
  }
  // Sorted so that a higher version does not carry an earlier time than a lower one.
  std::sort(applied.begin(), applied.end());
  for (size_t i = 0; i < versions.size(); ++i) ins.row({num(versions[i]), text(applied[i]), text(notes[i])});
  f.exec(sourcetables::real::kVersionIndex);
}

void writeQualityTables(SourceFile& f, const AppQualities& aq, const std::vector<Profile>& profiles, bool formats) {
  const Layout layout = f.layout();
  if (layout == Layout::Fixed) {
    auto ins = f.table(sourcetables::fixed::qualityProfiles());
    for (const auto& p : profiles) ins.row({num(p.id), text(p.name), text(profileItems(aq, p, layout)), num(profileCutoff(p, layout))});
    return;
  }
  {
    // The enclosing block ends this insert early, which sends its buffered PostgreSQL rows before
    // the next table is created.
    auto ins = f.table(sourcetables::real::qualityDefinitions());
    int64_t id = 1;
    for (const auto& q : aq.list) ins.row({num(id++), num(q.id), text(q.name), num(0), num(q.resolution > 0 ? 400 : 0), num(q.resolution > 0 ? 95 : 0)});
  }
  if (formats) {
    auto ins = f.table(sourcetables::real::formatQualityProfiles());
    for (const auto& p : profiles)
      ins.row({num(p.id), text(p.name), num(profileCutoff(p, layout)), text(profileItems(aq, p, layout)), flag(p.id % 2 == 1), text("[]"), num(0), num(0)});
  } else {
    auto ins = f.table(sourcetables::real::qualityProfiles());
    for (const auto& p : profiles) ins.row({num(p.id), text(p.name), num(profileCutoff(p, layout)), text(profileItems(aq, p, layout)), flag(true)});
  }
  f.exec(sourcetables::real::kQualityProfilesNameIndex);
  f.exec(sourcetables::real::kQualityDefinitionsIndex);
}

void writeRootFolders(SourceFile& f, const std::vector<std::string>& folders) {
  auto ins = f.layout() == Layout::Real ? f.table(sourcetables::real::rootFolders())
                                         : f.table(sourcetables::fixed::rootFolders());
  int64_t id = 1;
  for (const auto& p : folders) ins.row({num(id++), text(p)});
  if (f.layout() == Layout::Real) f.exec(sourcetables::real::kRootFoldersPathIndex);
}

void writeTags(SourceFile& f, const std::vector<std::string>& labels) {
  auto ins = f.layout() == Layout::Real ? f.table(sourcetables::real::tags())
                                         : f.table(sourcetables::fixed::tags());
  int64_t id = 1;
  for (const auto& l : labels) ins.row({num(id++), text(l)});
  if (f.layout() == Layout::Real) f.exec(sourcetables::real::kTagsLabelIndex);
}

std::vector<std::string> chooseSome(Rng& rng, const std::vector<std::string>& pool, size_t lo, size_t hi) {
  std::vector<std::string> v = pool;
  // A Fisher-Yates shuffle, so that cutting the copy below leaves a random selection that uses no
  // pool entry twice.
  for (size_t i = 0; i + 1 < v.size(); ++i) std::swap(v[i], v[i + rng.below(v.size() - i)]);
  v.resize(std::min(v.size(), static_cast<size_t>(rng.range(static_cast<int64_t>(lo), static_cast<int64_t>(hi)))));
  return v;
}

std::vector<int64_t> tagsFor(Rng& rng, size_t tagCount) {
  std::vector<int64_t> tags;
  // The test for zero comes first, so that below() is not asked for a number out of none.
  if (tagCount == 0 || !rng.chance(0.3)) return tags;
  tags.push_back(static_cast<int64_t>(rng.below(tagCount)) + 1);
  if (rng.chance(0.3)) {
    int64_t t = static_cast<int64_t>(rng.below(tagCount)) + 1;
    // A second draw of the same id is dropped, so the list holds one or two distinct ids here.
    if (t != tags[0]) tags.push_back(t);
  }
  std::sort(tags.begin(), tags.end());
  return tags;
}

int64_t protocolCode(const std::string& p) { return p == "usenet" ? 1 : p == "torrent" ? 2 : 0; }

}  // namespace gensrc
