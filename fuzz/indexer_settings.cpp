// ParseIndexerSettings on arbitrary text, compared with nlohmann-json's
// document parser: the top-level object's "url" and "apiKey" members by
// exact key, the later of a repeated key, empty for a member that is
// missing or not a string, both empty for anything but an object.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.hpp"
#include "source/decode.hpp"

namespace {

using json = nlohmann::json;

// The deepest nesting of arrays and objects in a well-formed text.
struct DepthCounter : nlohmann::json_sax<json> {
  std::size_t depth = 0, max = 0;
  bool open() {
    max = std::max(max, ++depth);
    return true;
  }
  bool close() {
    --depth;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::string member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = orvel::source::ParseIndexerSettings(text);

  // A leading byte order mark makes the text invalid here; the document
  // parser would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    FUZZ_CHECK(got.url.empty() && got.apiKey.empty(), fuzzcheck::show(text));
    return 0;
  }
  DepthCounter counter;
  bool wellFormed = json::sax_parse(text.begin(), text.end(), &counter, json::input_format_t::json, true, false);
  if (!wellFormed) {
    FUZZ_CHECK(got.url.empty() && got.apiKey.empty(), fuzzcheck::show(text));
    return 0;
  }
  // How far the decoder lets nesting go is its own choice; compare only
  // texts well within it.
  if (counter.max > 5000) return 0;

  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  FUZZ_CHECK(!doc.is_discarded(), fuzzcheck::show(text));
  std::string wantURL, wantKey;
  if (doc.is_object()) {
    wantURL = member(doc, "url");
    wantKey = member(doc, "apiKey");
  }
  FUZZ_CHECK(got.url == wantURL, "url " + fuzzcheck::show(got.url) + " want " + fuzzcheck::show(wantURL));
  FUZZ_CHECK(got.apiKey == wantKey, "apiKey " + fuzzcheck::show(got.apiKey) + " want " + fuzzcheck::show(wantKey));
  return 0;
}
