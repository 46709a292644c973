#pragma once
// WHATWG URL Standard parser and serializer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nuvra::url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialized
  std::string password;
  std::optional<std::string> host;  // serialized host ("example.com", "[::1]", "1.2.3.4"); nullopt: no host
  std::optional<uint16_t> port;     // nullopt: no port or the scheme's default
  bool opaque_path = false;
  std::string path;  // serialized path ("/a/b" or the opaque path)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string href() const;      // the serialization
  std::string origin() const;    // "https://a.b:8443", "null" for opaque origins
  bool is_special() const;
  std::string hostname() const;  // host or ""
};

// Parses `input` (leading/trailing C0 controls and spaces are dropped, tabs
// and newlines removed, invalid UTF-8 read as U+FFFD), against `base` when
// given. The error is a short description of why the input is not a URL:
// "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character"
// or "invalid international domain name".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded serialization of name/value pairs.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Domain to ASCII (UTS #46 with the URL Standard's options); nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace nuvra::url
