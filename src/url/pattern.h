#pragma once
// The URL patterns that admit remote pages to the command grants: the subset
// of the WHATWG URL Pattern Standard that "https://*.{domain}" constructor
// strings need (protocol, hostname with a leading wildcard label, the default
// port, any path, query and fragment).
#include <string>
#include <string_view>

#include "common/result.h"
#include "url/url.h"

namespace nuvra::url {

class OriginPattern {
 public:
  // Parses a constructor string such as "https://*.nuvra.app".
  static Result<OriginPattern> compile(std::string_view text);
  // True when the URL is admitted. A URL that does not parse never matches.
  bool matches(const Url& url) const;
  bool matches(std::string_view url_text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string protocol_;
  std::string host_suffix_;  // ".nuvra.app": at least one label must precede it
};

}  // namespace nuvra::url
