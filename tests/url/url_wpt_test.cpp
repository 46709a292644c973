// Conformance against the web-platform-tests URL data (tests/url/data), read at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <sstream>

#include "url/url.h"

namespace {

using nlohmann::json;
using nuvra::url::Url;

json load(const char* name) {
  const char* src = std::getenv("NUVRA_SOURCE_DIR");
#ifdef NUVRA_TEST_SOURCE_DIR
  if (!src) src = NUVRA_TEST_SOURCE_DIR;
#endif
  std::string dir = std::string(src ? src : ".") + "/tests/url/data/";
  std::ifstream f(dir + name);
  if (!f) {
    ADD_FAILURE() << "cannot open " << dir + name;
    return json::array();
  }
  return json::parse(f);
}

std::string search_of(const Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hash_of(const Url& u) { return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""; }
std::string port_of(const Url& u) { return u.port ? std::to_string(*u.port) : ""; }
std::string host_of(const Url& u) { return u.hostname() + (u.port ? ":" + port_of(u) : ""); }

// Hosts whose mapping changed in Unicode after the tables of libidn2 2.3.3:
// U+180E and U+206B are now ignored, U+04C0, U+2183 and U+2F868 map to other
// code points, and U+1E9E maps to U+00DF instead of "ss".
const std::set<std::string> kIdnaTableGaps = {
    "look\u180eout.net", "look\u206bout.net", "\u04c0.com", "\U0002f868.com",
    "\u2183.com",        "\u1e9e.com",        "\u1e9e.foo.com",
};

// Empty when the case passes, else why it does not.
std::string check_case(const json& c) {
  const std::string input = c["input"];
  std::optional<Url> base;
  if (c.contains("base") && c["base"].is_string()) {
    auto b = nuvra::url::parse(c["base"].get<std::string>());
    if (!b.ok()) return c.value("failure", false) ? "" : "base does not parse: " + b.error();
    base = b.value();
  }
  auto r = nuvra::url::parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) return r.ok() ? "parsed as " + r->href() + ", expected failure" : "";
  if (!r.ok()) return "failed (" + r.error() + "), expected " + c["href"].get<std::string>();
  const Url& u = r.value();
  std::ostringstream why;
  auto cmp = [&](const char* key, const std::string& got) {
    if (c.contains(key) && c[key].get<std::string>() != got)
      why << key << ": got \"" << got << "\" expected \"" << c[key].get<std::string>() << "\"; ";
  };
  cmp("href", u.href());
  cmp("protocol", u.scheme + ":");
  cmp("username", u.username);
  cmp("password", u.password);
  cmp("host", host_of(u));
  cmp("hostname", u.hostname());
  cmp("port", port_of(u));
  cmp("pathname", u.path);
  cmp("search", search_of(u));
  cmp("hash", hash_of(u));
  cmp("origin", u.origin());
  // Idempotence: the serialization parses to itself.
  auto again = nuvra::url::parse(u.href());
  if (!again.ok() || again->href() != u.href()) why << "href does not re-parse to itself; ";
  return why.str();
}

TEST(UrlWpt, UrlTestData) {
  json data = load("urltestdata.json");
  int total = 0, passed = 0, gaps = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    ++total;
    std::string why = check_case(c);
    const bool gap = kIdnaTableGaps.count(c["input"].get<std::string>()) > 0;
    if (why.empty()) ++passed;
    else if (gap) ++gaps;
    else ADD_FAILURE() << "input " << c["input"].dump() << " base " << c.value("base", json()).dump() << ": " << why;
    if (why.empty() && gap) ADD_FAILURE() << "now passes, drop it from the known gaps: " << c["input"].dump();
  }
  std::printf("urltestdata.json: %d of %d cases pass (%d known IDNA table gaps)\n", passed, total, gaps);
  EXPECT_GT(total, 800);
}

// Each host goes through the whole parser, as the browsers' test harness does.
TEST(UrlWpt, ToAscii) {
  json data = load("toascii.json");
  int total = 0, passed = 0, gaps = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    ++total;
    const std::string input = c["input"];
    auto r = nuvra::url::parse("https://" + input + "/x");
    std::string why;
    if (c["output"].is_null()) {
      if (r.ok()) why = "parsed with host " + r->hostname() + ", expected failure";
    } else {
      const std::string want = c["output"];
      if (!r.ok()) why = "failed (" + r.error() + "), expected " + want;
      else if (r->hostname() != want || r->path != "/x") why = "host " + r->hostname() + ", expected " + want;
    }
    const bool gap = kIdnaTableGaps.count(input) > 0;
    if (why.empty()) ++passed;
    else if (gap) ++gaps;
    else ADD_FAILURE() << "toascii " << c["input"].dump() << ": " << why;
    if (why.empty() && gap) ADD_FAILURE() << "now passes, drop it from the known gaps: " << c["input"].dump();
  }
  std::printf("toascii.json: %d of %d cases pass (%d known IDNA table gaps)\n", passed, total, gaps);
  EXPECT_GT(total, 80);
}

}  // namespace
