/*
 * Escapes text and hosts for a PostgreSQL URL byte by byte, without checking that a host is valid,
 * and cuts comma lists apart.
 */
#include "source/url.hpp"

namespace orvel::source {

std::string percentEncoded(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 gives an index of 0 to 15 below; '/' (0x2F) becomes "%2F".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string urlHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]";
  return percentEncoded(host);
}

std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // The piece after the last comma counts even when empty: "a," gives {"a", ""}.
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace orvel::source
