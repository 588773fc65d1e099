// The pieces of a PostgreSQL URL that this folder writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel::source {

// Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) percent-encoded.
std::string percentEncoded(std::string_view s);

// A host of a URL's host list: an IPv6 address in brackets, any other
// name percent-encoded (a socket directory's slashes too).
std::string urlHost(std::string_view host);

// "a,b" -> {"a", "b"}; "" -> {""}.
std::vector<std::string> splitCommas(const std::string& s);

}  // namespace orvel::source
