#include "url/pattern.h"

namespace nuvra::url {

Result<OriginPattern> OriginPattern::compile(std::string_view text) {
  const auto bad = err("unsupported URL pattern: " + std::string(text));
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return bad;
  OriginPattern p;
  p.text_.assign(text);
  for (char c : text.substr(0, sep)) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // The first scheme byte must be a letter; digits, "+", "-" and "." are accepted only once
    // protocol_ already holds something.
    if (!alpha && !(other && !p.protocol_.empty())) return bad;
    p.protocol_ += static_cast<char>(alpha ? (c | 0x20) : c);
  }
  std::string_view rest = text.substr(sep + 3);
  if (rest.substr(0, 2) != "*.") return bad;
  rest.remove_prefix(2);
  // An empty path, "/" and "/*" all mean any path.
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash);
    if (path != "/" && path != "/*") return bad;
    rest = rest.substr(0, slash);
  }
  if (rest.empty()) return bad;
  for (char c : rest)
    if (c == '*' || c == ':' || c == '?' || c == '#' || c == '@' || c == '[' || c == '{' || c == '(' || c == '\\')
      return bad;
  // Canonicalize the domain as the parser would the host of a matching URL.
  auto probe = parse("https://x." + std::string(rest) + "/");
  if (!probe.ok() || !probe->host || probe->path != "/" || probe->port || !probe->username.empty()) return bad;
  std::string_view suffix = *probe->host;
  suffix.remove_prefix(1);  // "x"
  // The suffix starts with the dot that followed "x"; a length under 2 or a second dot right after
  // it means an empty first domain label.
  if (suffix.size() < 2 || suffix[1] == '.' || suffix.find("..") != std::string_view::npos) return bad;
  p.host_suffix_.assign(suffix);
  return p;
}

bool OriginPattern::matches(const Url& url) const {
  if (url.scheme != protocol_ || url.port || !url.host) return false;
  const std::string& host = *url.host;
  // A host equal to the suffix or shorter fails here, so "a.nuvra.app" matches ".nuvra.app" with
  // prefix "a", but a bare domain never does.
  if (host.size() <= host_suffix_.size()) return false;
  if (host.compare(host.size() - host_suffix_.size(), host_suffix_.size(), host_suffix_) != 0) return false;
  // Every label in front of the domain must be non-empty.
  std::string_view prefix(host.data(), host.size() - host_suffix_.size());
  if (prefix.front() == '.' || prefix.back() == '.' || prefix.find("..") != std::string_view::npos) return false;
  return true;
}

bool OriginPattern::matches(std::string_view url_text) const {
  auto url = parse(url_text);
  return url.ok() && matches(url.value());
}

}  // namespace nuvra::url
