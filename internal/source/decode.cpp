// Decoding of quality profile item trees and indexer settings.
//
// Both decoders drive nlohmann-json's SAX parser, which keeps its own state
// on the heap, with handlers of their own that keep an explicit stack, and
// the tree walks below keep theirs on the heap too. No step recurses along
// the nesting of the text. A text nested deeper than kMaxDepth arrays and
// objects is refused, and so is an item tree deeper than kMaxTreeDepth
// nodes: copying and destroying a QualityItem recurses once per level, and
// the bound keeps that well within any thread's stack.
//
// Object keys of the item tree are matched to the field names exactly or
// else without regard to letter case; with a key given twice the later one
// wins. A JSON null leaves a scalar field as it was (empty in a fresh node)
// and clears "quality" and "items". An object or array given for a field
// that already holds one is decoded into it, element by element.
#include "source/decode.hpp"

#include <cstddef>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvel::source {
namespace {

using json = nlohmann::json;

// The deepest nesting of arrays and objects a text may hold.
constexpr std::size_t kMaxDepth = 10000;
// The deepest chain of quality items, one inside the "items" of the other.
// Real profiles hold two levels: groups and their qualities.
constexpr std::size_t kMaxTreeDepth = 1000;

std::string depthError() { return "json: nesting deeper than " + std::to_string(kMaxDepth) + " levels"; }

// The message of a parser exception without its "[json.exception...] " tag.
std::string parserMessage(const std::exception& ex) {
  std::string msg = ex.what();
  if (msg.starts_with("[json.exception.")) {
    const auto close = msg.find("] ");
    if (close != std::string::npos) msg.erase(0, close + 2);
  }
  return "json: " + msg;
}

// A leading byte order mark is not white space; the parser would skip it.
bool startsWithBOM(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// Whether key names the field `lower` (written in lower-case ASCII) without
// regard to case. Beyond ASCII, the long s (U+017F) and the Kelvin sign
// (U+212A) fold to "s" and "k".
bool keyMatches(std::string_view key, std::string_view lower) {
  std::size_t i = 0;
  for (const char want : lower) {
    if (i >= key.size()) return false;
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      if (folded != want) return false;
      ++i;
    } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}

// ---- Quality items -----------------------------------------------------------

enum class Slot {
  Ignored,
  // QualityItem
  Quality,
  Items,
  Allowed,
  NodeID,
  NodeName,
  // QualityDef
  DefID,
  DefName,
  DefSource,
  DefResolution,
};

Slot nodeSlot(std::string_view key) {
  if (keyMatches(key, "quality")) return Slot::Quality;
  if (keyMatches(key, "items")) return Slot::Items;
  if (keyMatches(key, "allowed")) return Slot::Allowed;
  if (keyMatches(key, "id")) return Slot::NodeID;
  if (keyMatches(key, "name")) return Slot::NodeName;
  return Slot::Ignored;
}

Slot qualitySlot(std::string_view key) {
  if (keyMatches(key, "id")) return Slot::DefID;
  if (keyMatches(key, "name")) return Slot::DefName;
  if (keyMatches(key, "source")) return Slot::DefSource;
  if (keyMatches(key, "resolution")) return Slot::DefResolution;
  return Slot::Ignored;
}

const char* slotName(Slot slot) {
  switch (slot) {
    case Slot::Quality: return "quality";
    case Slot::Items: return "items";
    case Slot::Allowed: return "allowed";
    case Slot::NodeID: return "id";
    case Slot::NodeName: return "name";
    case Slot::DefID: return "quality.id";
    case Slot::DefName: return "quality.name";
    case Slot::DefSource: return "quality.source";
    case Slot::DefResolution: return "quality.resolution";
    case Slot::Ignored: break;
  }
  return "?";
}

const char* slotType(Slot slot) {
  switch (slot) {
    case Slot::Quality: return "object";
    case Slot::Items: return "array of objects";
    case Slot::Allowed: return "boolean";
    case Slot::NodeID:
    case Slot::DefID:
    case Slot::DefResolution: return "64-bit integer";
    case Slot::NodeName:
    case Slot::DefName:
    case Slot::DefSource: return "string";
    case Slot::Ignored: break;
  }
  return "?";
}

// One scalar JSON value as the parser reports it.
struct Scalar {
  enum class Kind { Null, Boolean, Integer, BigInteger, Fraction, String };
  explicit Scalar(Kind k) : kind(k) {}

  Kind kind;
  bool boolean = false;
  int64_t integer = 0;
  std::string* text = nullptr;  // String
  std::string literal;          // BigInteger, Fraction: the number as written

  const char* jsonType() const {
    switch (kind) {
      case Kind::Null: return "null";
      case Kind::Boolean: return "bool";
      case Kind::String: return "string";
      default: return "number";
    }
  }
};

class QualityItemsHandler {
 public:
  std::vector<QualityItem> items;
  std::string error;

  bool null() { return scalar(Scalar{Scalar::Kind::Null}); }
  bool boolean(bool v) {
    Scalar s{Scalar::Kind::Boolean};
    s.boolean = v;
    return scalar(s);
  }
  bool number_integer(json::number_integer_t v) {
    Scalar s{Scalar::Kind::Integer};
    s.integer = v;
    return scalar(s);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
      Scalar s{Scalar::Kind::BigInteger};
      s.literal = std::to_string(v);
      return scalar(s);
    }
    Scalar s{Scalar::Kind::Integer};
    s.integer = static_cast<int64_t>(v);
    return scalar(s);
  }
  bool number_float(json::number_float_t, const json::string_t& literal) {
    Scalar s{Scalar::Kind::Fraction};
    s.literal = literal;
    return scalar(s);
  }
  bool string(json::string_t& v) {
    Scalar s{Scalar::Kind::String};
    s.text = &v;
    return scalar(s);
  }
  bool binary(json::binary_t&) { return typeError("binary", "a value"); }

  bool start_object(std::size_t) {
    if (!enter()) return false;
    if (skip_ > 0) return ++skip_, true;
    if (stack_.empty()) return typeError("object", "the list of quality items");
    Frame& top = stack_.back();
    switch (top.kind) {
      case Frame::Kind::List: {
        // An element decodes into the node already at its place, if any.
        QualityItem* node = top.next < top.list->size() ? &(*top.list)[top.next] : &top.list->emplace_back();
        ++top.next;
        if (++treeDepth_ > kMaxTreeDepth) {
          error = "json: quality items nested deeper than " + std::to_string(kMaxTreeDepth) + " levels";
          return false;
        }
        stack_.push_back(Frame{Frame::Kind::Node, nullptr, 0, node, nullptr, Slot::Ignored});
        return true;
      }
      case Frame::Kind::Node:
      case Frame::Kind::Quality: {
        const Slot slot = std::exchange(top.pending, Slot::Ignored);
        if (slot == Slot::Ignored) return skip_ = 1, true;
        if (slot != Slot::Quality) return typeError("object", slot);
        if (!top.node->Quality) top.node->Quality.emplace();
        QualityDef* def = &*top.node->Quality;
        stack_.push_back(Frame{Frame::Kind::Quality, nullptr, 0, nullptr, def, Slot::Ignored});
        return true;
      }
    }
    return true;
  }

  bool key(json::string_t& k) {
    if (skip_ > 0) return true;
    Frame& top = stack_.back();
    top.pending = top.kind == Frame::Kind::Node ? nodeSlot(k) : qualitySlot(k);
    return true;
  }

  bool end_object() {
    leave();
    if (skip_ > 0) return --skip_, true;
    if (stack_.back().kind == Frame::Kind::Node) --treeDepth_;
    stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    if (!enter()) return false;
    if (skip_ > 0) return ++skip_, true;
    if (stack_.empty()) {
      stack_.push_back(Frame{Frame::Kind::List, &items, 0, nullptr, nullptr, Slot::Ignored});
      return true;
    }
    Frame& top = stack_.back();
    if (top.kind == Frame::Kind::List) return typeError("array", "a quality item");
    const Slot slot = std::exchange(top.pending, Slot::Ignored);
    if (slot == Slot::Ignored) return skip_ = 1, true;
    if (slot != Slot::Items) return typeError("array", slot);
    std::vector<QualityItem>* list = &top.node->Items;
    stack_.push_back(Frame{Frame::Kind::List, list, 0, nullptr, nullptr, Slot::Ignored});
    return true;
  }

  bool end_array() {
    leave();
    if (skip_ > 0) return --skip_, true;
    Frame& top = stack_.back();
    // Nodes left over from an earlier "items" of the same node go.
    top.list->erase(top.list->begin() + static_cast<std::ptrdiff_t>(top.next), top.list->end());
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) error = parserMessage(ex);
    return false;
  }

 private:
  struct Frame {
    enum class Kind { List, Node, Quality } kind;
    std::vector<QualityItem>* list;  // List: the nodes being filled
    std::size_t next;                // List: index of the next element
    QualityItem* node;               // Node
    QualityDef* quality;             // Quality
    Slot pending;                    // Node, Quality: the field of the last key
  };

  bool enter() {
    if (++depth_ > kMaxDepth) {
      error = depthError();
      return false;
    }
    return true;
  }
  void leave() { --depth_; }

  bool typeError(const char* jsonType, const char* target) {
    error = std::string("json: cannot decode ") + jsonType + " into " + target;
    return false;
  }
  bool typeError(const char* jsonType, Slot slot) {
    error = std::string("json: cannot decode ") + jsonType + " into field \"" + slotName(slot) + "\" of type " +
            slotType(slot);
    return false;
  }
  bool numberError(const Scalar& s, Slot slot) {
    error = "json: cannot decode number " + s.literal + " into field \"" + slotName(slot) + "\" of type " +
            slotType(slot);
    return false;
  }

  bool scalar(const Scalar& s) {
    if (skip_ > 0) return true;
    if (stack_.empty()) {
      if (s.kind == Scalar::Kind::Null) return true;  // null: no nodes
      return typeError(s.jsonType(), "the list of quality items");
    }
    Frame& top = stack_.back();
    if (top.kind == Frame::Kind::List) {
      if (s.kind != Scalar::Kind::Null) return typeError(s.jsonType(), "a quality item");
      // A null element is a node with every field empty (or, in place of a
      // node already there, leaves it as it is).
      if (top.next >= top.list->size()) top.list->emplace_back();
      ++top.next;
      return true;
    }
    const Slot slot = std::exchange(top.pending, Slot::Ignored);
    if (slot == Slot::Ignored) return true;
    if (s.kind == Scalar::Kind::Null) {
      if (slot == Slot::Quality) top.node->Quality.reset();
      if (slot == Slot::Items) top.node->Items.clear();
      return true;
    }
    switch (slot) {
      case Slot::Allowed:
        if (s.kind != Scalar::Kind::Boolean) return typeError(s.jsonType(), slot);
        top.node->Allowed = s.boolean;
        return true;
      case Slot::NodeID:
      case Slot::DefID:
      case Slot::DefResolution: {
        if (s.kind == Scalar::Kind::BigInteger || s.kind == Scalar::Kind::Fraction) return numberError(s, slot);
        if (s.kind != Scalar::Kind::Integer) return typeError(s.jsonType(), slot);
        int64_t& target = slot == Slot::NodeID  ? top.node->ID
                          : slot == Slot::DefID ? top.quality->ID
                                                : top.quality->Resolution;
        target = s.integer;
        return true;
      }
      case Slot::NodeName:
      case Slot::DefName:
      case Slot::DefSource: {
        if (s.kind != Scalar::Kind::String) return typeError(s.jsonType(), slot);
        std::string& target = slot == Slot::NodeName  ? top.node->Name
                              : slot == Slot::DefName ? top.quality->Name
                                                      : top.quality->Source;
        target = std::move(*s.text);
        return true;
      }
      case Slot::Quality:
      case Slot::Items:
        return typeError(s.jsonType(), slot);
      case Slot::Ignored:
        break;
    }
    return true;
  }

  std::vector<Frame> stack_;
  std::size_t depth_ = 0;  // arrays and objects open at this point of the text
  std::size_t skip_ = 0;   // nesting of an ignored value being passed over
  std::size_t treeDepth_ = 0;  // nodes open at this point of the text
};

// ---- Indexer settings ---------------------------------------------------------

// Reads the members "url", "apiKey" and "baseUrl" of a top-level object; a later
// member of the same name replaces an earlier one.
class SettingsHandler {
 public:
  IndexerSettings settings;
  bool failed = false;

  bool null() { return value(nullptr, true); }
  bool boolean(bool) { return value(nullptr, false); }
  bool number_integer(json::number_integer_t) { return value(nullptr, false); }
  bool number_unsigned(json::number_unsigned_t) { return value(nullptr, false); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(nullptr, false); }
  bool string(json::string_t& v) { return value(&v, false); }
  bool binary(json::binary_t&) { return value(nullptr, false); }

  bool start_object(std::size_t) {
    if (depth_ > 0 && !value(nullptr, false)) return false;
    return enter();
  }
  bool key(json::string_t& k) {
    if (depth_ == 1) {
      pending_ = k == "url"       ? Member::Url
                 : k == "apiKey"  ? Member::ApiKey
                 : k == "baseUrl" ? Member::BaseUrl
                                  : Member::Other;
    }
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return fail();  // the top level is an object or null
    if (!value(nullptr, false)) return false;
    return enter();
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return fail(); }

 private:
  enum class Member { Other, Url, ApiKey, BaseUrl };

  bool fail() {
    failed = true;
    return false;
  }
  bool enter() {
    if (++depth_ > kMaxDepth) return fail();
    return true;
  }

  // A top-level value (only null is accepted there), a member value of the
  // top-level object (a string sets the member read, any other value clears
  // it), or a value further in (passed over).
  bool value(std::string* text, bool isNull) {
    if (depth_ == 0) return isNull ? true : fail();
    if (depth_ != 1) return true;
    const Member member = std::exchange(pending_, Member::Other);
    std::string got = text != nullptr ? std::move(*text) : std::string();
    if (member == Member::Url) settings.url = std::move(got);
    if (member == Member::ApiKey) settings.apiKey = std::move(got);
    if (member == Member::BaseUrl) settings.baseUrl = std::move(got);
    return true;
  }

  std::size_t depth_ = 0;  // arrays and objects open at this point of the text
  Member pending_ = Member::Other;
};

}  // namespace

Result<std::vector<QualityItem>> ParseQualityItems(std::string_view itemsJSON) {
  if (startsWithBOM(itemsJSON)) return fail("json: invalid character U+FEFF looking for beginning of value");
  QualityItemsHandler handler;
  bool ok = false;
  try {
    ok = json::sax_parse(itemsJSON.begin(), itemsJSON.end(), &handler, json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return fail(parserMessage(ex));
  }
  if (!ok) return fail(handler.error.empty() ? std::string("json: invalid quality items") : handler.error);
  return std::move(handler.items);
}

namespace {

// What a visit of one node tells the walk to do next.
enum class Walk { Descend, LeaveGroup, Stop };

// Visits the tree depth first, a node before the nodes grouped under it,
// siblings in order, without recursion. `visit(node, depth)` (depth 0 at the
// top level) returns Descend to go on, LeaveGroup to pass over the rest of
// the node's group, or Stop.
template <class Visit>
void walkItems(const std::vector<QualityItem>& items, Visit visit) {
  struct Level {
    const std::vector<QualityItem>* list;
    std::size_t next;
  };
  std::vector<Level> stack{{&items, 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.list->size()) {
      stack.pop_back();
      continue;
    }
    const QualityItem& node = (*level.list)[level.next++];
    switch (visit(node, stack.size() - 1)) {
      case Walk::Stop:
        return;
      case Walk::LeaveGroup:
        stack.pop_back();
        continue;
      case Walk::Descend:
        if (!node.Items.empty()) stack.push_back({&node.Items, 0});
        break;
    }
  }
}

}  // namespace

std::vector<std::string> ExtractAllowedQualities(const std::vector<QualityItem>& items) {
  std::vector<std::string> names;
  walkItems(items, [&](const QualityItem& node, std::size_t) {
    if (node.Allowed && node.Quality && !node.Quality->Name.empty()) names.push_back(node.Quality->Name);
    return Walk::Descend;
  });
  return names;
}

std::string FindCutoffName(const std::vector<QualityItem>& items, int64_t cutoffID) {
  std::string name;
  walkItems(items, [&](const QualityItem& node, std::size_t depth) {
    if (!node.Quality || node.Quality->ID != cutoffID) return Walk::Descend;
    // The first match wins, but a match with an empty name inside a group
    // only ends the search of that group.
    if (!node.Quality->Name.empty() || depth == 0) {
      name = node.Quality->Name;
      return Walk::Stop;
    }
    return Walk::LeaveGroup;
  });
  return name;
}

std::string FindCutoffGroupName(const std::vector<QualityItem>& items, int64_t cutoffID) {
  std::string name;
  walkItems(items, [&](const QualityItem& node, std::size_t) {
    if (node.Quality || node.ID != cutoffID) return Walk::Descend;
    name = node.Name;
    return Walk::Stop;
  });
  return name;
}

IndexerSettings ParseIndexerSettings(std::string_view settingsJSON) {
  if (startsWithBOM(settingsJSON)) return {};
  SettingsHandler handler;
  try {
    const bool ok =
        json::sax_parse(settingsJSON.begin(), settingsJSON.end(), &handler, json::input_format_t::json, true, false);
    if (!ok || handler.failed) return {};
  } catch (const std::exception&) {
    return {};
  }
  return std::move(handler.settings);
}

}  // namespace orvel::source
