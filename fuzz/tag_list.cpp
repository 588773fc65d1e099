// decodeTagList on arbitrary text, compared with nlohmann-json's document
// parser: null is the empty list; an array decodes when every element is a
// number written as an integer within the signed 64-bit range; anything
// else fails with a "decode tag list: " message.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "migrate/migrator.hpp"

namespace {

using json = nlohmann::json;

std::optional<std::vector<int64_t>> reference(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_null()) return std::vector<int64_t>{};
  if (!doc.is_array()) return std::nullopt;
  std::vector<int64_t> ids;
  for (const auto& e : doc) {
    if (e.is_number_unsigned()) {
      auto v = e.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      ids.push_back(static_cast<int64_t>(v));
    } else if (e.is_number_integer()) {
      ids.push_back(e.get<int64_t>());
    } else {
      return std::nullopt;
    }
  }
  return ids;
}

std::string showIDs(const std::vector<int64_t>& ids) {
  std::string s = "[";
  for (auto id : ids) s += std::to_string(id) + ",";
  return s + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto got = orvel::migrate::decodeTagList(text);
  if (!got) {
    const std::string& msg = got.error().message;
    FUZZ_CHECK(msg.starts_with("decode tag list: ") && msg.size() > 17, msg);
  }
  // The document parser keeps the nesting on the heap as well, but
  // building deep documents is slow; the decoder gives up on the first
  // nested container anyway.
  if (size > 4096) return 0;
  // A byte-order mark is not JSON, though the document parser skips one.
  auto want = text.starts_with("\xEF\xBB\xBF") ? std::nullopt : reference(text);
  FUZZ_CHECK(got.has_value() == want.has_value(),
             fuzzcheck::show(text) + (got ? " decoded" : " failed: " + got.error().message));
  if (got) FUZZ_CHECK(*got == *want, fuzzcheck::show(text) + " got " + showIDs(*got) + " want " + showIDs(*want));
  return 0;
}
