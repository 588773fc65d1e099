/*
 * Fills the blocklist table, using the columns of the fixed layout or of the real series or movie
 * table. Each pass of the loop picks a title from the given media and a common quality, joins them
 * into a release name and writes one row. Draws from rng happen alike in both layouts, even for
 * values that a fixed row leaves out, such as the indexer; extra serves real rows alone. That
 * keeps one seed describing the same releases in either layout.
 */
#include "blocklist.hpp"

#include <optional>

#include "json_texts.hpp"
#include "names.hpp"
#include "shared_tables.hpp"

namespace gensrc {

void writeBlocklist(SourceFile& f, Rng& rng, Rng& extra, const AppQualities& aq, const std::vector<Blocked>& media, int64_t count, bool series) {
  const Layout layout = f.layout();
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table(sourcetables::fixed::blocklist()));
  } else if (series) {
    ins.emplace(f.table(sourcetables::real::seriesBlocklist()));
  } else {
    ins.emplace(f.table(sourcetables::real::movieBlocklist()));
  }
  // With no media there is no title to pick, so no rows follow, though the layout's table has been
  // requested by then.
  if (media.empty()) return;
  const size_t n = static_cast<size_t>(count);
  auto noTitle = pickSome(rng, n, 0.05);
  auto noProtocol = pickSome(rng, n, 0.05);
  for (size_t i = 0; i < n; ++i) {
    const Blocked& m = rng.pick(media);
    int64_t qid = rng.pick(aq.common);
    const Quality& q = qualityOf(aq, qid);
    std::string protocol = rng.chance(0.5) ? "torrent" : "usenet";
    std::string dotted = folderName(m.title, 0);
    std::replace(dotted.begin(), dotted.end(), ' ', '.');
    std::string episode;
    if (series) {
      // Season and episode are drawn in separate statements because the operands of one + chain
      // have no fixed evaluation order; draws of 3 and 7 give .S03E07.
      episode = ".S0" + std::to_string(rng.range(1, 5));
      episode += "E" + pad(rng.range(1, 10), 2);
    }
    std::string source = dotted + episode + "." + q.name + "-" + rng.pick(kGroups);
    std::optional<std::string> hash;
    if (protocol == "torrent") hash = hexFrom(rng, 40);
    std::optional<std::string> message;
    if (rng.chance(0.7)) message = rng.pick(kMessages);
    int64_t size = fileSize(rng, q.resolution);
    std::string date = dateTime(rng);
    std::string quality = fileQuality(aq, qid, rng, layout);
    std::string indexer = rng.pick(std::vector<std::string>{"NZBgeek (Prowlarr)", "1337x (Prowlarr)", "Nyaa (Prowlarr)"});
    if (layout == Layout::Fixed) {
      std::optional<std::string> title;
      if (!noTitle[i]) title = m.title;
      // A missing protocol is stored as null here, but as 0 in the real tables.
      ins->row({num(static_cast<int64_t>(i) + 1), opt(title), text(source), text(quality), text(date), opt(hash), num(size),
                noProtocol[i] ? Value(Null{}) : text(protocol), opt(message)});
    } else if (series) {
      // A braced list is evaluated left to right, so the draws from extra keep their order.
      ins->row({num(static_cast<int64_t>(i) + 1), num(m.mediaId), text(dumpJson(Json::array({extra.range(1, 500)}), layout)), text(source),
                text(quality), text(date), text(dateTime(extra)), num(size), num(noProtocol[i] ? 0 : protocolCode(protocol)), text(indexer),
                opt(message), opt(hash), text(dumpJson(Json::array({1}), layout)), num(1)});
    } else {
      ins->row({num(static_cast<int64_t>(i) + 1), num(m.mediaId), text(source), text(quality), text(date), text(dateTime(extra)), num(size),
                num(noProtocol[i] ? 0 : protocolCode(protocol)), text(indexer), opt(message), opt(hash),
                text(dumpJson(Json::array({1}), layout)), num(0)});
    }
  }
}

}  // namespace gensrc
