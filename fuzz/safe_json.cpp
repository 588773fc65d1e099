// safeJSON on arbitrary bytes. Its contract: the result is "{}", or a piece
// of the input that starts with '{' or '['. Beyond that it is compared with
// a reading of the rule that decodes UTF-8 on its own: only white space
// (ASCII blanks and controls, U+0085, U+00A0 and the Unicode space
// separators) is taken off either end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "migrate/migrator.hpp"

namespace {

bool isSpace(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The code point of the well-formed UTF-8 sequence s is exactly, or -1.
int64_t decodeOne(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && b(0) >= 0xC2 && b(0) <= 0xDF && cont(1)) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    int64_t cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
  }
  return -1;  // no white space needs four bytes
}

std::string reference(const std::string& s) {
  if (s.empty() || s == "null") return "{}";
  std::string_view t = s;
  for (bool more = true; more;) {
    more = false;
    for (size_t n = 1; n <= 3 && n <= t.size(); ++n) {
      int64_t cp = decodeOne(t.substr(0, n));
      if (cp >= 0 && isSpace(static_cast<uint32_t>(cp))) {
        t.remove_prefix(n);
        more = true;
        break;
      }
    }
  }
  for (bool more = true; more;) {
    more = false;
    for (size_t n = 1; n <= 3 && n <= t.size(); ++n) {
      int64_t cp = decodeOne(t.substr(t.size() - n));
      if (cp >= 0 && isSpace(static_cast<uint32_t>(cp))) {
        t.remove_suffix(n);
        more = true;
        break;
      }
    }
  }
  if (!t.empty() && (t.front() == '{' || t.front() == '[')) return std::string(t);
  return "{}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string out = orvel::migrate::safeJSON(in);

  FUZZ_CHECK(out == "{}" || (!out.empty() && (out.front() == '{' || out.front() == '[') && in.find(out) != std::string::npos),
             "in " + fuzzcheck::show(in) + " out " + fuzzcheck::show(out));
  const std::string want = reference(in);
  FUZZ_CHECK(out == want, "in " + fuzzcheck::show(in) + " out " + fuzzcheck::show(out) + " want " + fuzzcheck::show(want));
  // Idempotent: a sanitised text passes through unchanged.
  FUZZ_CHECK(orvel::migrate::safeJSON(out) == out, fuzzcheck::show(out));
  return 0;
}
