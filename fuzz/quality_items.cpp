// ParseQualityItems on arbitrary text, then the two walks over the decoded
// tree, compared with a plain recursive reading of their rules.
//
// Input: "<cutoff>\n<items JSON>". The first line is the cutoff id when it
// is a decimal 64-bit integer (else 0); without a line break the whole
// input is the items text and the cutoff is 0.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "source/decode.hpp"

namespace {

using orvel::source::QualityItem;

void refAllowed(const std::vector<QualityItem>& items, std::vector<std::string>& out) {
  for (const auto& node : items) {
    if (node.Allowed && node.Quality && !node.Quality->Name.empty()) out.push_back(node.Quality->Name);
    if (!node.Items.empty()) refAllowed(node.Items, out);
  }
}

std::string refCutoff(const std::vector<QualityItem>& items, int64_t cutoff) {
  for (const auto& node : items) {
    if (node.Quality && node.Quality->ID == cutoff) return node.Quality->Name;
    if (!node.Items.empty()) {
      std::string r = refCutoff(node.Items, cutoff);
      if (!r.empty()) return r;
    }
  }
  return {};
}

std::size_t treeDepth(const std::vector<QualityItem>& items) {
  std::size_t d = 0;
  for (const auto& node : items) d = std::max(d, 1 + treeDepth(node.Items));
  return d;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int64_t cutoff = 0;
  std::string_view text = in;
  if (auto nl = in.find('\n'); nl != std::string_view::npos) {
    std::string_view head = in.substr(0, nl);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(head.data(), head.data() + head.size(), v);
    if (ec == std::errc() && p == head.data() + head.size() && !head.empty()) {
      cutoff = v;
      text = in.substr(nl + 1);
    }
  }

  auto items = orvel::source::ParseQualityItems(text);
  // Text that is not JSON at all never decodes.
  if (!nlohmann::json::accept(text.begin(), text.end())) FUZZ_CHECK(!items, fuzzcheck::show(text));
  if (!items) {
    const std::string& msg = items.error().message;
    FUZZ_CHECK(msg.starts_with("json: "), msg);
    FUZZ_CHECK(msg.back() != '.', msg);
    return 0;
  }

  // A decoded text is null or an array.
  std::size_t first = 0;
  while (first < text.size() && isJSONSpace(text[first])) ++first;
  FUZZ_CHECK(first < text.size() && (text[first] == '[' || text.substr(first, 4) == "null"), fuzzcheck::show(text));
  if (text[first] == 'n') FUZZ_CHECK(items->empty(), fuzzcheck::show(text));

  // The recursive reference below stays far from the stack limit at the
  // depths the decoder lets through; a deeper tree is a finding in itself.
  FUZZ_CHECK(treeDepth(*items) <= 10000, "tree deeper than 10000 nodes");

  auto allowed = orvel::source::ExtractAllowedQualities(*items);
  std::vector<std::string> wantAllowed;
  refAllowed(*items, wantAllowed);
  FUZZ_CHECK(allowed == wantAllowed, fuzzcheck::show(text));

  auto name = orvel::source::FindCutoffName(*items, cutoff);
  FUZZ_CHECK(name == refCutoff(*items, cutoff), fuzzcheck::show(text));
  // A cutoff id taken from the tree itself finds the same as the reference.
  if (!items->empty() && items->front().Quality) {
    int64_t id = items->front().Quality->ID;
    FUZZ_CHECK(orvel::source::FindCutoffName(*items, id) == refCutoff(*items, id), fuzzcheck::show(text));
  }
  return 0;
}
