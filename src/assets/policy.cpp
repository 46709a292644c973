/*
 * Rebuilds a content security policy with extra sources: the text is split into directives at ';'
 * and into words at blanks, script and style sources are appended, and the directives are joined
 * again with "; ". Directive order is kept, and a directive that did not exist is added at the
 * end.
 */
#include "assets/policy.h"

#include <algorithm>
#include <vector>

namespace nuvra::assets {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Runs of blanks act as one separator, so leading, trailing or repeated blanks give no empty word.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_blank(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> out;
  size_t i = 0;
  // The bound includes size so that the text after the last ';' is read; i then becomes size + 1
  // and the loop ends. Empty segments, as in "a;;b", give no directive.
  while (i <= policy.size()) {
    size_t end = policy.find(';', i);
    if (end == std::string_view::npos) end = policy.size();
    auto w = words(policy.substr(i, end - i));
    if (!w.empty()) {
      Directive d{std::move(w.front()), {}};
      d.sources.assign(std::make_move_iterator(w.begin() + 1), std::make_move_iterator(w.end()));
      out.push_back(std::move(d));
    }
    i = end + 1;
  }
  return out;
}

// Returns the first directive with this exact, case-sensitive name, or a new empty one appended at
// the end.
Directive& directive(std::vector<Directive>& ds, std::string_view name) {
  for (auto& d : ds)
    if (d.name == name) return d;
  ds.push_back({std::string(name), {}});
  return ds.back();
}

void add_sources(std::vector<Directive>& ds, std::string_view name,
                 const std::vector<std::string>& sources) {
  // Returning here means a directive that gains nothing is neither created nor given 'self'.
  if (sources.empty()) return;
  Directive& d = directive(ds, name);
  if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end())
    d.sources.emplace_back("'self'");
  d.sources.insert(d.sources.end(), sources.begin(), sources.end());
}

}  // namespace

std::string extend_policy(std::string_view policy, std::span<const HashEntry> hashes,
                          std::span<const std::string> script_nonces,
                          std::span<const std::string> style_nonces) {
  auto ds = parse(policy);
  std::vector<std::string> script, style;
  for (const auto& h : hashes)
    (h.kind == HashKind::kScript ? script : style).emplace_back(h.text);
  for (const auto& n : script_nonces) script.push_back("'nonce-" + n + "'");
  for (const auto& n : style_nonces) style.push_back("'nonce-" + n + "'");
  add_sources(ds, "script-src", script);
  add_sources(ds, "style-src", style);

  std::string out;
  for (const auto& d : ds) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) (out += ' ') += s;
  }
  return out;
}

}  // namespace nuvra::assets
