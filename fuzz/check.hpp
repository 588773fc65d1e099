// What the fuzz targets share: a failed check prints what broke and aborts,
// so libFuzzer records the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzcheck {

[[noreturn]] inline void failed(const char* what, const char* file, int line, std::string_view detail) {
  std::fprintf(stderr, "\n==== CHECK FAILED at %s:%d: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "     %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A printable form of a text for failure messages: bytes outside ASCII
// and controls as \xNN.
inline std::string show(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace fuzzcheck

#define FUZZ_CHECK(cond, detail)                                                   \
  do {                                                                            \
    if (!(cond)) ::fuzzcheck::failed(#cond, __FILE__, __LINE__, (detail));         \
  } while (0)
