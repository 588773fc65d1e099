#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/decode.hpp"

using orvel::source::ExtractAllowedQualities;
using orvel::source::FindCutoffGroupName;
using orvel::source::FindCutoffName;
using orvel::source::IndexerSettings;
using orvel::source::ParseIndexerSettings;
using orvel::source::ParseQualityItems;
using orvel::source::QualityItem;

namespace {

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A chain of nodes, each holding the next in its "items": node k has the
// quality {id k, name "qk"} and is allowed. The text nests 2 * levels + 1
// arrays and objects deep.
std::string nodeChain(std::size_t levels) {
  std::string text = "[";
  for (std::size_t k = 1; k <= levels; ++k) {
    text += R"({"quality":{"id":)" + std::to_string(k) + R"(,"name":"q)" + std::to_string(k) +
            R"("},"allowed":true,"items":[)";
  }
  text += repeat("]}", levels);
  text += "]";
  return text;
}

}  // namespace

// ---- Items texts: acceptance, allowed names, cutoff --------------------------------

struct ItemsCase {
  std::string text;
  bool ok;
  std::vector<std::string> allowed;
  int64_t cutoff;
  std::string cutoffName;
};

TEST(DecodeQualityItems, TextsToAllowedNamesAndCutoff) {
  const std::string webGroup =
      R"([{"id":1000,"name":"WEB 1080p","allowed":false,"items":[)"
      R"({"quality":{"id":3,"name":"WEBDL-1080p"},"allowed":true},)"
      R"({"quality":{"id":15,"name":"WEBRip-1080p"},"allowed":true}]}])";
  const ItemsCase cases[] = {
      // Empty lists.
      {"[]", true, {}, 1, ""},
      {"null", true, {}, 0, ""},
      {" \n\t[ ]\r\n ", true, {}, 0, ""},
      {" null ", true, {}, 0, ""},
      // One allowed quality.
      {R"([{"quality":{"id":7,"name":"Bluray-1080p"},"allowed":true}])", true, {"Bluray-1080p"}, 7, "Bluray-1080p"},
      // A group that is not allowed passes on its allowed qualities, not its name.
      {webGroup, true, {"WEBDL-1080p", "WEBRip-1080p"}, 15, "WEBRip-1080p"},
      // A cutoff equal to a group's own id only finds nothing.
      {webGroup, true, {"WEBDL-1080p", "WEBRip-1080p"}, 1000, ""},
      // An allowed group of qualities that are not allowed gives nothing; the
      // cutoff still finds a quality that is not allowed.
      {R"([{"id":1001,"name":"G","allowed":true,"items":[{"quality":{"id":3,"name":"WEBDL-1080p"},"allowed":false}]}])",
       true, {}, 3, "WEBDL-1080p"},
      // A quality in two groups, allowed in both, is listed twice.
      {R"([{"items":[{"quality":{"id":1,"name":"SDTV"},"allowed":true}]},)"
       R"({"items":[{"quality":{"id":1,"name":"SDTV"},"allowed":true}]}])",
       true, {"SDTV", "SDTV"}, 1, "SDTV"},
      // Depth first: a node before the nodes under it, siblings in order.
      {R"([{"quality":{"id":1,"name":"a"},"allowed":true,"items":[{"quality":{"id":2,"name":"b"},"allowed":true}]},)"
       R"({"quality":{"id":3,"name":"c"},"allowed":true}])",
       true, {"a", "b", "c"}, 3, "c"},
      // Allowed nodes without a quality or with an empty name add nothing.
      {R"([{"allowed":true},{"quality":{"id":5},"allowed":true},{"quality":{"id":6,"name":""},"allowed":true}])",
       true, {}, 5, ""},
      // A cutoff of 0 finds a quality whose id is 0 (written or left out).
      {R"([{"quality":{"id":0,"name":"Unknown"}}])", true, {}, 0, "Unknown"},
      {R"([{"quality":{"name":"No id"}}])", true, {}, 0, "No id"},
      {R"([{"quality":{"id":4,"name":"HDTV"}}])", true, {}, 0, ""},
      // The first quality with the cutoff id, depth first, wins.
      {R"([{"items":[{"quality":{"id":9,"name":"deep"}}]},{"quality":{"id":9,"name":"later"}}])", true, {}, 9, "deep"},
      // A match with an empty name ends only the search of its group...
      {R"([{"items":[{"quality":{"id":9,"name":""}},{"quality":{"id":9,"name":"same group"}}]},)"
       R"({"quality":{"id":9,"name":"next"}}])",
       true, {}, 9, "next"},
      // ...but at the top level it ends the search.
      {R"([{"quality":{"id":9,"name":""}},{"quality":{"id":9,"name":"later"}}])", true, {}, 9, ""},
      // Unknown members are ignored at every level, whatever their type.
      {R"([{"quality":{"id":1,"name":"SDTV","extra":{"a":[1,2,{"b":null}]},"modifier":"none"},)"
       R"("allowed":true,"revision":5,"x":[[]],"y":1.5e3,"z":"s","w":false,"v":null}])",
       true, {"SDTV"}, 1, "SDTV"},
      // Keys match without regard to letter case; near misses are ignored.
      {R"([{"Quality":{"ID":1,"NAME":"SDTV"},"ALLOWED":true}])", true, {"SDTV"}, 1, "SDTV"},
      {R"([{"quality":{"id":1,"name":"SDTV"},"allow":true,"allowedx":true,"allowed ":true}])", true, {}, 1, "SDTV"},
      // A key given twice: the later one wins.
      {R"([{"quality":{"id":1,"name":"SDTV"},"allowed":true,"Allowed":false}])", true, {}, 1, "SDTV"},
      {R"([{"quality":{"id":1,"name":"SDTV"},"allowed":false,"allowed":true}])", true, {"SDTV"}, 1, "SDTV"},
      {R"([{"quality":{"id":1,"name":"SDTV"},"quality":null,"allowed":true}])", true, {}, 1, ""},
      // Null leaves fields empty; a null element is an empty node.
      {R"([{"quality":null,"items":null,"allowed":null,"id":null,"name":null}])", true, {}, 0, ""},
      {R"([null,{"quality":{"id":2,"name":"HDTV-720p","source":null,"resolution":null},"allowed":true}])", true,
       {"HDTV-720p"}, 2, "HDTV-720p"},
      // Integers within 64 bits, written without fraction or exponent.
      {R"([{"quality":{"id":9223372036854775807,"name":"max"}}])", true, {}, INT64_MAX, "max"},
      {R"([{"quality":{"id":-9223372036854775808,"name":"min"}}])", true, {}, INT64_MIN, "min"},
      {R"([{"quality":{"id":-0,"name":"zero"}}])", true, {}, 0, "zero"},
      {R"([{"quality":{"id":9223372036854775808,"name":"x"}}])", false, {}, 0, ""},
      {R"([{"quality":{"id":-9223372036854775809,"name":"x"}}])", false, {}, 0, ""},
      {R"([{"quality":{"id":18446744073709551616,"name":"x"}}])", false, {}, 0, ""},
      {R"([{"quality":{"id":1.0,"name":"x"}}])", false, {}, 0, ""},
      {R"([{"quality":{"id":1e2,"name":"x"}}])", false, {}, 0, ""},
      {R"([{"quality":{"id":"1","name":"x"}}])", false, {}, 0, ""},
      {R"([{"id":2.5}])", false, {}, 0, ""},
      {R"([{"quality":{"resolution":1080.5}}])", false, {}, 0, ""},
      {R"([{"quality":{"resolution":"1080p"}}])", false, {}, 0, ""},
      // Any other wrong type, anywhere, fails the whole text.
      {R"([{"quality":{"id":1,"name":"SDTV"},"allowed":1}])", false, {}, 1, ""},
      {R"([{"quality":7,"items":[],"allowed":true}])", false, {}, 7, ""},
      {R"([{"quality":{"id":1,"name":"a"},"allowed":true},{"items":[{"allowed":"yes"}]}])", false, {}, 1, ""},
      {R"([{"quality":{"id":1,"name":5}}])", false, {}, 0, ""},
      {R"([{"quality":{"id":1,"source":true}}])", false, {}, 0, ""},
      {R"([{"name":["x"]}])", false, {}, 0, ""},
      {R"([{"items":{}}])", false, {}, 0, ""},
      {R"([{"items":[1]}])", false, {}, 0, ""},
      {R"([{"items":[[]]}])", false, {}, 0, ""},
      {R"([{"items":"none"}])", false, {}, 0, ""},
      {R"([{"quality":[]}])", false, {}, 0, ""},
      {R"([{"quality":"x"}])", false, {}, 0, ""},
      {R"({"quality":{"id":1,"name":"a"}})", false, {}, 1, ""},
      {"5", false, {}, 0, ""},
      {R"("[]")", false, {}, 0, ""},
      {"true", false, {}, 0, ""},
      {"[1]", false, {}, 0, ""},
      {"[[]]", false, {}, 0, ""},
      {R"(["node"])", false, {}, 0, ""},
      // Syntax errors, and anything but one value with white space around it.
      {"", false, {}, 0, ""},
      {"   ", false, {}, 0, ""},
      {"[", false, {}, 0, ""},
      {"[]]", false, {}, 0, ""},
      {"[] []", false, {}, 0, ""},
      {"[] x", false, {}, 0, ""},
      {"[,]", false, {}, 0, ""},
      {R"([{"allowed":true,}])", false, {}, 0, ""},
      {R"([{"allowed":tru}])", false, {}, 0, ""},
      {R"([{"x":01}])", false, {}, 0, ""},
      {R"([{"x":NaN}])", false, {}, 0, ""},
      {"\xEF\xBB\xBF[]", false, {}, 0, ""},
      {"/* note */ []", false, {}, 0, ""},
      {"[]\v", false, {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto items = ParseQualityItems(c.text);
    EXPECT_EQ(items.has_value(), c.ok) << (items ? "" : items.error().message);
    // As its caller does: a text that fails to decode is a profile without nodes.
    const std::vector<QualityItem> list = items ? *items : std::vector<QualityItem>{};
    EXPECT_EQ(ExtractAllowedQualities(list), c.allowed);
    EXPECT_EQ(FindCutoffName(list, c.cutoff), c.cutoffName);
    if (!items) {
      EXPECT_TRUE(items.error().message.starts_with("json: ")) << items.error().message;
    }
  }
}

TEST(DecodeQualityItems, FieldsOfTheTree) {
  auto items = ParseQualityItems(R"(
    [
      {"id": 1000, "name": "HD", "allowed": true, "items": [
        {"quality": {"id": 7, "name": "Bluray-1080p", "source": "bluray", "resolution": 1080}, "allowed": false},
        null
      ]},
      {"QUALITY": {"Id": -3, "ſource": "tv", "resolutioN": 480}}
    ])");
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 2u);
  const QualityItem& group = (*items)[0];
  EXPECT_FALSE(group.Quality.has_value());
  EXPECT_TRUE(group.Allowed);
  EXPECT_EQ(group.ID, 1000);
  EXPECT_EQ(group.Name, "HD");
  ASSERT_EQ(group.Items.size(), 2u);
  const QualityItem& leaf = group.Items[0];
  ASSERT_TRUE(leaf.Quality.has_value());
  EXPECT_EQ(leaf.Quality->ID, 7);
  EXPECT_EQ(leaf.Quality->Name, "Bluray-1080p");
  EXPECT_EQ(leaf.Quality->Source, "bluray");
  EXPECT_EQ(leaf.Quality->Resolution, 1080);
  EXPECT_FALSE(leaf.Allowed);
  EXPECT_TRUE(leaf.Items.empty());
  const QualityItem& empty = group.Items[1];
  EXPECT_FALSE(empty.Quality.has_value());
  EXPECT_FALSE(empty.Allowed);
  EXPECT_EQ(empty.ID, 0);
  EXPECT_TRUE(empty.Name.empty());
  EXPECT_TRUE(empty.Items.empty());
  const QualityItem& second = (*items)[1];
  ASSERT_TRUE(second.Quality.has_value());
  EXPECT_EQ(second.Quality->ID, -3);
  EXPECT_EQ(second.Quality->Source, "tv");  // the long s folds to "s"
  EXPECT_EQ(second.Quality->Resolution, 480);
}

TEST(DecodeQualityItems, RepeatedContainersDecodeIntoTheEarlierOnes) {
  // A later "quality" object fills the quality already there.
  auto merged = ParseQualityItems(R"([{"quality":{"id":1,"name":"a"},"quality":{"id":2}}])");
  ASSERT_TRUE(merged) << merged.error().message;
  ASSERT_TRUE((*merged)[0].Quality.has_value());
  EXPECT_EQ((*merged)[0].Quality->ID, 2);
  EXPECT_EQ((*merged)[0].Quality->Name, "a");
  // A later "items" array decodes element by element into the nodes there,
  // and nodes beyond its length go.
  auto items = ParseQualityItems(R"([{"items":[{"allowed":true,"name":"x"},{"name":"y"}],"items":[{"name":"z"}]}])");
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ((*items)[0].Items.size(), 1u);
  EXPECT_TRUE((*items)[0].Items[0].Allowed);
  EXPECT_EQ((*items)[0].Items[0].Name, "z");
}

TEST(DecodeQualityItems, DeepNestingFailsCleanly) {
  const std::size_t n = 100000;
  const std::string texts[] = {
      repeat("[", n) + repeat("]", n),
      repeat("[", n),
      repeat(R"([{"items":)", n) + "[]" + repeat("}]", n),
      R"([{"x":)" + repeat("[", n) + repeat("]", n) + "}]",
      R"([{"x":)" + repeat(R"({"a":)", n) + "1" + repeat("}", n) + "}]",
      nodeChain(5000),
  };
  for (const auto& text : texts) {
    auto items = ParseQualityItems(text);
    ASSERT_FALSE(items) << text.substr(0, 40);
    EXPECT_FALSE(items.error().message.empty());
  }
  // The limits: 10 000 levels of nesting in the text, 1000 levels of nodes.
  const auto unknownMember = [](std::size_t arrays) {
    return R"([{"x":)" + repeat("[", arrays) + repeat("]", arrays) + "}]";
  };
  EXPECT_TRUE(ParseQualityItems(unknownMember(9998)));
  auto tooDeep = ParseQualityItems(unknownMember(9999));
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().message, "json: nesting deeper than 10000 levels");
  auto tooTall = ParseQualityItems(nodeChain(1001));
  ASSERT_FALSE(tooTall);
  EXPECT_EQ(tooTall.error().message, "json: quality items nested deeper than 1000 levels");
}

TEST(DecodeQualityItems, DeepestTreeWithinTheLimit) {
  const std::size_t levels = 1000;
  auto items = ParseQualityItems(nodeChain(levels));
  ASSERT_TRUE(items) << items.error().message;
  const auto names = ExtractAllowedQualities(*items);
  ASSERT_EQ(names.size(), levels);
  EXPECT_EQ(names.front(), "q1");
  EXPECT_EQ(names.back(), "q1000");
  EXPECT_EQ(FindCutoffName(*items, 1000), "q1000");
  EXPECT_EQ(FindCutoffName(*items, 1001), "");
  // A copy of the tree, and its destruction, are fine too.
  std::vector<QualityItem> copy = *items;
  EXPECT_EQ(ExtractAllowedQualities(copy).size(), levels);
}

// ---- Indexer settings ---------------------------------------------------------

struct SettingsCase {
  std::string text;
  std::string url;
  std::string apiKey;
};

TEST(DecodeIndexerSettings, TextsToURLAndAPIKey) {
  const SettingsCase cases[] = {
      {"{}", "", ""},
      {R"({"url":"https://indexer.example/api","apiKey":"abc123"})", "https://indexer.example/api", "abc123"},
      {R"({"apiKey":"only-key"})", "", "only-key"},
      {R"({"url":5,"apiKey":"k"})", "", "k"},
      {R"({"url":"u","apiKey":true})", "u", ""},
      {R"({"url":null,"apiKey":["k"]})", "", ""},
      {R"({"url":{"value":"u"}})", "", ""},
      // Keys by exact letter case only, and only at the top level.
      {R"({"URL":"u","ApiKey":"k","apikey":"k2"})", "", ""},
      {R"({"baseUrl":"https://b.example","apiKey":"k"})", "", "k"},
      {R"({"extraFieldData":{"url":"inner","apiKey":"inner"}})", "", ""},
      {R"({"list":[{"url":"inner"}],"url":"outer"})", "outer", ""},
      // A later member of the same name replaces the earlier one.
      {R"({"url":"a","url":"b"})", "b", ""},
      {R"({"url":"a","url":null})", "", ""},
      {R"({"url":"a","url":{}})", "", ""},
      // Other members of any type are passed over.
      {R"({"n":-1.5e10,"b":false,"z":null,"o":{"p":[1,{"q":2}]},"url":"u"})", "u", ""},
      // Texts are taken as written, escapes decoded.
      {R"({"url":"a\u0041\n\"b\""})", "aA\n\"b\"", ""},
      {" \n{\"url\":\"spaced\"}\t ", "spaced", ""},
      // Not an object, or not JSON: two empty texts.
      {"null", "", ""},
      {"[]", "", ""},
      {R"([{"url":"u"}])", "", ""},
      {R"("url")", "", ""},
      {"5", "", ""},
      {"", "", ""},
      {"{", "", ""},
      {R"({"url":"u"} x)", "", ""},
      {R"({"url":"u","x":[1,})", "", ""},
      {R"({"url":"u",})", "", ""},
      {"\xEF\xBB\xBF{\"url\":\"u\"}", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto settings = ParseIndexerSettings(c.text);
    EXPECT_EQ(settings.url, c.url);
    EXPECT_EQ(settings.apiKey, c.apiKey);
  }
}

TEST(DecodeIndexerSettings, DeepNestingInMembers) {
  const auto nested = [](std::size_t depth) {
    return R"({"url":"u","apiKey":"k","x":)" + repeat("[", depth) + repeat("]", depth) + "}";
  };
  // 100 000 levels are refused whole, without harm.
  const auto deep = ParseIndexerSettings(nested(100000));
  EXPECT_EQ(deep.url, "");
  EXPECT_EQ(deep.apiKey, "");
  const auto unclosed = ParseIndexerSettings(R"({"url":"u","x":)" + repeat("{\"a\":", 100000));
  EXPECT_EQ(unclosed.url, "");
  // Within the limit of 10 000 levels (the object itself is one) they are passed over.
  const auto within = ParseIndexerSettings(nested(9999));
  EXPECT_EQ(within.url, "u");
  EXPECT_EQ(within.apiKey, "k");
  const auto beyond = ParseIndexerSettings(nested(10000));
  EXPECT_EQ(beyond.url, "");
}

// ---- Cutoff group names and the indexer's base URL, for the applications' own layouts ----

TEST(RealLayoutDecode, CutoffGroupName) {
  const std::string items =
      "[{\"quality\": {\"id\": 1000, \"name\": \"Leaf 1000\"}},"
      " {\"id\": 1001, \"name\": \"Outer\", \"items\": [{\"id\": 1002, \"name\": \"Inner\", \"items\": []},"
      "  {\"quality\": {\"id\": 5, \"name\": \"Q5\"}}]},"
      " {\"id\": 1002, \"name\": \"Later\"}, {\"id\": 1003, \"items\": []}]";
  auto tree = ParseQualityItems(items);
  ASSERT_TRUE(tree) << tree.error().message;
  struct Case {
    int64_t cutoff;
    const char* want;
  };
  const Case cases[] = {
      {1001, "Outer"},  // a group at the top
      {1002, "Inner"},  // depth first: the nested group before the later sibling
      {1000, ""},       // a quality's id is no group's id
      {5, ""},
      {1003, ""},  // a group without a name
      {7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cutoff);
    EXPECT_EQ(FindCutoffGroupName(*tree, c.cutoff), c.want);
  }
  EXPECT_EQ(FindCutoffGroupName({}, 0), "");
}

TEST(RealLayoutDecode, CutoffGroupNameWalksDeepTreesWithoutRecursion) {
  QualityItem root;
  root.ID = 1;
  QualityItem* node = &root;
  for (int i = 0; i < 900; ++i) {
    node->Items.emplace_back();
    node = &node->Items.back();
    node->ID = 2;
  }
  node->ID = 3;
  node->Name = "deepest";
  const std::vector<QualityItem> items{root};
  EXPECT_EQ(FindCutoffGroupName(items, 3), "deepest");
}

TEST(RealLayoutDecode, IndexerSettingsBaseUrl) {
  struct Case {
    const char* settings;
    const char* url;
    const char* baseUrl;
    const char* apiKey;
  };
  const Case cases[] = {
      {"{\"baseUrl\": \"https://b\", \"apiKey\": \"k\"}", "", "https://b", "k"},
      {"{\"url\": \"https://u\", \"baseUrl\": \"https://b\"}", "https://u", "https://b", ""},
      {"{\"baseurl\": \"https://b\", \"BaseUrl\": \"https://c\"}", "", "", ""},
      {"{\"baseUrl\": 5}", "", "", ""},
      {"{\"extraFieldData\": {\"baseUrl\": \"https://nested\"}}", "", "", ""},
      {"{\"baseUrl\": \"https://first\", \"baseUrl\": \"https://second\"}", "", "https://second", ""},
      {"[\"baseUrl\"]", "", "", ""},
      {"not json", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const IndexerSettings s = ParseIndexerSettings(c.settings);
    EXPECT_EQ(s.url, c.url);
    EXPECT_EQ(s.baseUrl, c.baseUrl);
    EXPECT_EQ(s.apiKey, c.apiKey);
  }
}
