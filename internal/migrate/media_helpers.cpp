// Media lookup by external identifiers, tag attachment, and the value
// helpers the media importers share.
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "migrate/import_util.hpp"
#include "migrate/migrator.hpp"
#include "util/log.hpp"

namespace orvel::migrate {
namespace {

constexpr db::Statement kAddTagToMedia{
    "media_add_tag",
    "INSERT INTO media_tags (media_id, media_type, tag_id) VALUES ($1, $2, $3) "
    "ON CONFLICT (media_id, media_type, tag_id) DO NOTHING"};

// The tags of a media group: row k of the arrays is one tag of one media
// row; a tag the media has, or has earlier in the list, is kept.
constexpr db::Statement kAddTagsToMedia{
    "media_add_tags",
    "INSERT INTO media_tags (media_id, media_type, tag_id)"
    " SELECT media_id, media_type::media_type, tag_id FROM unnest($1::bigint[], $2::text[], $3::bigint[])"
    " WITH ORDINALITY AS t(media_id, media_type, tag_id, n) ORDER BY n"
    " ON CONFLICT (media_id, media_type, tag_id) DO NOTHING"};

constexpr db::Statement kRelateMedia{
    "media_relate",
    "INSERT INTO media_relations (parent_id, child_id, relation) VALUES ($1, $2, $3) "
    "ON CONFLICT (parent_id, child_id, relation) DO NOTHING"};

// The relations of a media group, stored in the order given.
constexpr db::Statement kRelateMediaMany{
    "media_relate_many",
    "INSERT INTO media_relations (parent_id, child_id, relation)"
    " SELECT parent_id, child_id, relation FROM unnest($1::bigint[], $2::bigint[], $3::text[])"
    " WITH ORDINALITY AS r(parent_id, child_id, relation, n) ORDER BY n"
    " ON CONFLICT (parent_id, child_id, relation) DO NOTHING"};

// Of the tags of a media group, as kAddTagsToMedia takes them, the
// ordinals (from 1) of those the media has already.
constexpr db::Statement kTagsHeld{
    "media_tags_held",
    "SELECT n FROM unnest($1::bigint[], $2::text[], $3::bigint[]) WITH ORDINALITY AS t(media_id, media_type, tag_id, n)"
    " WHERE EXISTS (SELECT 1 FROM media_tags x WHERE x.media_id = t.media_id"
    " AND x.media_type = t.media_type::media_type AND x.tag_id = t.tag_id) ORDER BY n"};

// Of the relations of a media group, as kRelateMediaMany takes them, the
// ordinals (from 1) of those the target holds already.
constexpr db::Statement kRelationsHeld{
    "media_relations_held",
    "SELECT n FROM unnest($1::bigint[], $2::bigint[], $3::text[]) WITH ORDINALITY AS r(parent_id, child_id, relation, n)"
    " WHERE EXISTS (SELECT 1 FROM media_relations x WHERE x.parent_id = r.parent_id"
    " AND x.child_id = r.child_id AND x.relation = r.relation) ORDER BY n"};

// Takes out of `rows` those the target holds already: `ask` is whether a
// row is looked for, `arrays` the statement's parameters for the rows
// given. Rows stay when that cannot be learnt: the statement that writes
// them finds them, as it finds any other.
template <class T, class Ask, class Arrays>
void dropHeld(db::ConnPool& pool, const Context& ctx, const db::Statement& st, std::vector<T>& rows, Ask ask,
              Arrays arrays) {
  std::vector<const T*> asked;
  for (const T& r : rows)
    if (ask(r)) asked.push_back(&r);
  if (asked.empty()) return;
  const std::vector<std::string> texts = arrays(asked);
  const std::vector<db::Param> params(texts.begin(), texts.end());
  auto held = pool.queryRows(ctx, st, params);
  if (!held || held->rows() == 0) return;
  std::vector<bool> found(rows.size());
  for (size_t r = 0; r < held->rows(); ++r) {
    auto n = held->int64(r, 0);
    if (!n || *n < 1 || static_cast<size_t>(*n) > asked.size()) return;
    found[static_cast<size_t>(asked[static_cast<size_t>(*n) - 1] - rows.data())] = true;
  }
  std::vector<T> rest;
  rest.reserve(rows.size() - held->rows());
  for (size_t i = 0; i < rows.size(); ++i)
    if (!found[i]) rest.push_back(std::move(rows[i]));
  rows = std::move(rest);
}

// A held row, given as itself or by a pointer to it.
template <class T>
const T& heldRow(const T& row) {
  return row;
}
template <class T>
const T& heldRow(const T* row) {
  return *row;
}

// The white space trimmed from source JSON texts, as UTF-8 byte sequences:
// the ASCII blanks and controls, NEL, NO-BREAK SPACE and the Unicode space,
// line and paragraph separators.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    " ",            "\t",           "\n",           "\v",           "\f",           "\r",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Whether a byte is printable ASCII other than the blank: no entry of
// kWhiteSpace starts or ends with one (the ASCII entries are the blank and
// controls, the others start with a lead byte and end with a continuation
// byte, both 0x80 and above).
bool plainASCII(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > ' ' && b < 0x80;
}

// The length of the white-space character s starts (or, from the back,
// ends) with; 0 when there is none. Each entry is a complete UTF-8
// sequence, so matching its bytes is the same as decoding the character.
size_t leadingSpace(std::string_view s) {
  if (s.empty() || plainASCII(s.front())) return 0;
  for (auto w : kWhiteSpace)
    if (s.starts_with(w)) return w.size();
  return 0;
}

size_t trailingSpace(std::string_view s) {
  if (s.empty() || plainASCII(s.back())) return 0;
  for (auto w : kWhiteSpace)
    if (s.ends_with(w)) return w.size();
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

using json = nlohmann::json;

// Accepts one JSON value: null, or a flat array of integers within the
// signed 64-bit range. Anything else stops the parse at once, so deeply
// nested input costs nothing.
class TagListHandler : public nlohmann::json_sax<json> {
 public:
  std::vector<int64_t> ids;
  std::string problem;

  bool null() override {
    if (depth_ == 0 && !seenTop_) {
      seenTop_ = true;
      return true;
    }
    return reject("a tag id is null");
  }
  bool boolean(bool) override { return reject("a tag id is a boolean"); }
  bool number_integer(number_integer_t v) override {
    if (depth_ != 1) return reject("not an array");
    ids.push_back(v);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ != 1) return reject("not an array");
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max()))
      return reject("a tag id is out of range");
    ids.push_back(static_cast<int64_t>(v));
    return true;
  }
  bool number_float(number_float_t, const string_t&) override {
    return reject(depth_ == 1 ? "a tag id is not an integer" : "not an array");
  }
  bool string(string_t&) override { return reject(depth_ == 1 ? "a tag id is a string" : "not an array"); }
  bool binary(binary_t&) override { return reject("not an array"); }
  bool start_object(std::size_t) override { return reject(depth_ == 1 ? "a tag id is an object" : "not an array"); }
  bool key(string_t&) override { return reject("not an array"); }
  bool end_object() override { return reject("not an array"); }
  bool start_array(std::size_t) override {
    if (depth_ != 0 || seenTop_) return reject("a tag id is an array");
    seenTop_ = true;
    depth_ = 1;
    return true;
  }
  bool end_array() override {
    depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return reject(ex.what());
  }

 private:
  bool reject(std::string why) {
    if (problem.empty()) problem = std::move(why);
    return false;
  }
  int depth_ = 0;
  bool seenTop_ = false;
};

}  // namespace

std::pair<int64_t, bool> Migrator::findMediaByExternalID(const Context& ctx, const std::string& extIDs,
                                                         const std::string& mediaType) {
  return MediaLookup(*db_.Pool, mediaType).find(ctx, extIDs);
}

void Migrator::addTagToMedia(const Context& ctx, int64_t mediaID, const std::string& mediaType, int64_t tagID) {
  if (holdWrites_) {
    heldTags_.push_back({mediaID, mediaType, tagID});
    return;
  }
  auto s = writeExec(ctx, kAddTagToMedia, {mediaID, mediaType, tagID});
  if (!s && !refused(s.error())) log::error("failed to add tag to media", {{"media_id", mediaID}, {"tag_id", tagID}, {"error", s.error().message}});
}

void Migrator::relateMedia(const Context& ctx, int64_t parentID, int64_t childID, const char* relation) {
  if (holdWrites_) {
    heldRelations_.push_back({parentID, childID, relation});
    return;
  }
  (void)writeExec(ctx, kRelateMedia, {parentID, childID, relation});
}

void Migrator::writeHeld(const Context& ctx) {
  // The held tags and relations as their statements' three arrays, from
  // the rows or from pointers to some of them.
  auto tagArrays = [](const auto& tags) {
    db::ArrayText media, types, ids;
    for (const auto& held : tags) {
      const HeldTag& t = heldRow(held);
      media.add(t.mediaID);
      types.add(t.mediaType);
      ids.add(t.tagID);
    }
    return std::vector<std::string>{media.take(), types.take(), ids.take()};
  };
  auto relationArrays = [](const auto& relations) {
    db::ArrayText parents, children, names;
    for (const auto& held : relations) {
      const HeldRelation& r = heldRow(held);
      parents.add(r.parentID);
      children.add(r.childID);
      names.add(r.relation);
    }
    return std::vector<std::string>{parents.take(), children.take(), names.take()};
  };
  // What the target holds already is not sent: a tag or relation already
  // there changes nothing. One of a media row this run stored can be there
  // only when this run wrote it, and is sent without asking.
  dropHeld(
      *db_.Pool, ctx, kTagsHeld, heldTags_, [&](const HeldTag& t) { return !newMedia_.contains(t.mediaID); },
      tagArrays);
  dropHeld(
      *db_.Pool, ctx, kRelationsHeld, heldRelations_,
      [&](const HeldRelation& r) { return !newMedia_.contains(r.parentID) && !newMedia_.contains(r.childID); },
      relationArrays);
  // A failure fails the group: the statement was run in its transaction.
  if (!heldTags_.empty()) {
    const std::vector<std::string> texts = tagArrays(heldTags_);
    heldTags_.clear();
    if (!writeExec(ctx, kAddTagsToMedia, {texts[0], texts[1], texts[2]})) return;
  }
  if (!heldRelations_.empty()) {
    const std::vector<std::string> texts = relationArrays(heldRelations_);
    heldRelations_.clear();
    (void)writeExec(ctx, kRelateMediaMany, {texts[0], texts[1], texts[2]});
  }
}

void Migrator::applyArrTags(const Context& ctx, std::string_view kind, const std::string& tagsJSON, int64_t mediaID,
                            const std::string& mediaType, const TagMap& tagMap) {
  if (tagsJSON.empty() || tagsJSON == "[]") return;
  auto ids = decodeTagList(tagsJSON);
  if (!ids) {
    const bool parses = !tagsJSON.starts_with("\xEF\xBB\xBF") && json::accept(tagsJSON);
    replaceValue(kind, "Tags", parses ? replaced::kNotATagList : replaced::kInvalidJSON);
    return;
  }
  for (int64_t arrID : *ids) {
    if (!tagMap) continue;
    auto it = tagMap->find(arrID);
    if (it == tagMap->end()) continue;
    addTagToMedia(ctx, mediaID, mediaType, it->second);
  }
}

std::optional<int64_t> mapProfileID(const ProfileMap& profileMap, int64_t arrID) {
  if (!profileMap || arrID == 0) return std::nullopt;
  auto it = profileMap->find(arrID);
  if (it == profileMap->end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> mapFolderID(const FolderMap& folderMap, const std::string& path) {
  if (!folderMap || path.empty()) return std::nullopt;
  auto it = folderMap->find(path);
  if (it == folderMap->end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> zeroIfNil(int64_t n) {
  if (n == 0) return std::nullopt;
  return n;
}

std::string_view safeJSONView(const std::string& s) {
  if (s.empty() || s == "null") return "{}";
  std::string_view t = trimSpace(s);
  if (!t.empty() && (t.front() == '{' || t.front() == '[')) return t;
  return "{}";
}

std::string safeJSON(const std::string& s) { return std::string(safeJSONView(s)); }

std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  std::string_view p = path;
  // A drive-letter or UNC path, as Windows hosts store it, is separated by
  // backslashes (or slashes); any other path by slashes alone.
  const bool drive = p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
  const std::string_view separators = drive || p.starts_with("\\\\") ? "/\\" : "/";
  while (!p.empty() && separators.find(p.back()) != std::string_view::npos) p.remove_suffix(1);
  if (p.empty()) return "/";
  auto slash = p.find_last_of(separators);
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

Result<std::vector<int64_t>> decodeTagList(const std::string& tagsJSON) {
  // The JSON reader would skip a byte-order mark; a tag list must not start with one.
  if (tagsJSON.starts_with("\xEF\xBB\xBF")) return fail("decode tag list: invalid character U+FEFF looking for beginning of value");
  TagListHandler handler;
  bool ok = false;
  try {
    ok = json::sax_parse(tagsJSON, &handler);
  } catch (const std::exception& e) {
    return fail(std::string("decode tag list: ") + e.what());
  }
  if (!ok) return fail("decode tag list: " + (handler.problem.empty() ? std::string("invalid JSON") : handler.problem));
  return std::move(handler.ids);
}

std::string numericExternalID(std::string_view key, int64_t n) {
  std::string s = "{\"";
  s.append(key).append("\": ").append(std::to_string(n)).append("}");
  return s;
}

Result<std::string> jsonString(const std::string& s) {
  try {
    return json(s).dump();
  } catch (const std::exception& e) {
    return fail(std::string("encode json string: ") + e.what());
  }
}

Result<std::string> jsonStringArray(const std::vector<std::string>& items) {
  try {
    return json(items).dump();
  } catch (const std::exception& e) {
    return fail(std::string("encode json array: ") + e.what());
  }
}

FileTarget fileTarget(const std::string& relativePath, const std::string& path) {
  FileTarget t;
  t.path = path.empty() ? relativePath : path;
  t.fileName = relativePath.empty() ? baseName(path) : relativePath;
  return t;
}

}  // namespace orvel::migrate
