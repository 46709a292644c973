// Behaviour the callers rely on beyond the conformance data: error
// descriptions, the form serializer, strict domain lengths and the origin
// patterns of the command grants.
#include <gtest/gtest.h>

#include "url/pattern.h"
#include "url/url.h"

namespace {

using nuvra::url::OriginPattern;
using nuvra::url::parse;

TEST(Url, ComponentsOfATypicalPageUrl) {
  auto u = parse("  HTTPS://User:Pa ss@Tienda.Nuvra.App:443/caja/../ventas?x=1 2#top\n");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "Pa%20ss");
  EXPECT_EQ(u->hostname(), "tienda.nuvra.app");
  EXPECT_FALSE(u->port.has_value());
  EXPECT_EQ(u->path, "/ventas");
  EXPECT_EQ(u->query, "x=1%202");
  EXPECT_EQ(u->fragment, "top");
  EXPECT_EQ(u->href(), "https://User:Pa%20ss@tienda.nuvra.app/ventas?x=1%202#top");
  EXPECT_EQ(u->origin(), "https://tienda.nuvra.app");
  EXPECT_TRUE(u->is_special());
}

TEST(Url, FailuresAreDescribed) {
  const std::pair<const char*, const char*> cases[] = {
      {"/relative", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://a.b:65536/", "invalid port number"},
      {"https://a.b:8o/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://a b/", "invalid domain character"},
      {"https://a%25b/", "invalid domain character"},
      {"https://xn--a\xE2\x98\x83.com/", "invalid international domain name"},
      {"foo://a<b/", "invalid domain character"},
  };
  for (auto [input, why] : cases) {
    auto u = parse(input);
    ASSERT_FALSE(u.ok()) << input << " parsed as " << u->href();
    EXPECT_EQ(u.error(), why) << input;
  }
}

TEST(Url, InvalidUtf8IsReplacedNotPassedThrough) {
  auto u = parse("https://a.b/x\xff\xfey?\xc3#\x80");
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->href(), "https://a.b/x%EF%BF%BD%EF%BF%BDy?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(parse("https://a\xff.b/").ok());
}

TEST(Url, RelativeResolutionAndPlaceholdersInPaths) {
  auto base = parse("https://cdn.nuvra.app/releases/latest.json");
  ASSERT_TRUE(base.ok());
  auto u = parse("{{target}}/{{current_version}}", &base.value());
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->href(), "https://cdn.nuvra.app/releases/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D");
  auto frag = parse("index.html#olvidar", &base.value());
  ASSERT_TRUE(frag.ok());
  EXPECT_EQ(frag->href(), "https://cdn.nuvra.app/releases/index.html#olvidar");
}

TEST(Url, OriginsOfOtherSchemes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://a.b:8080/x", "http://a.b:8080"},
      {"wss://[::1]:443/", "wss://[::1]"},
      {"file:///etc/hosts", "null"},
      {"tauri://localhost/index.html", "null"},
      {"blob:https://a.b:1/uuid", "https://a.b:1"},
      {"blob:ftp://a.b/uuid", "null"},
      {"data:text/plain,hi", "null"},
  };
  for (auto [input, origin] : cases) {
    auto u = parse(input);
    ASSERT_TRUE(u.ok()) << input;
    EXPECT_EQ(u->origin(), origin) << input;
  }
}

TEST(Url, FormUrlencodedSerializer) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(nuvra::url::form_urlencode({}), "");
  EXPECT_EQ(nuvra::url::form_urlencode(Pairs{{"host", "tienda.nuvra.app"}, {"surface", "pos"}}),
            "host=tienda.nuvra.app&surface=pos");
  EXPECT_EQ(nuvra::url::form_urlencode(Pairs{{"slug", "mi tienda"}, {"", ""}}), "slug=mi+tienda&=");
  // Letters, digits and *-._ stay; everything else is escaped in upper case.
  EXPECT_EQ(nuvra::url::form_urlencode(Pairs{{"k", "aZ09*-._ ~!'()+&=%/?#\xC3\xB1"}}),
            "k=aZ09*-._+%7E%21%27%28%29%2B%26%3D%25%2F%3F%23%C3%B1");
}

TEST(Url, StrictDomainToAsciiChecksLengths) {
  const std::string label63(63, 'a');
  EXPECT_EQ(nuvra::url::domain_to_ascii(label63 + ".com", true), label63 + ".com");
  EXPECT_FALSE(nuvra::url::domain_to_ascii(label63 + "a.com", true));
  EXPECT_TRUE(nuvra::url::domain_to_ascii(label63 + "a.com", false));
  EXPECT_FALSE(nuvra::url::domain_to_ascii("a..com", true));
  EXPECT_EQ(nuvra::url::domain_to_ascii("B\xC3\xBC" "cher.de"), "xn--bcher-kva.de");
  EXPECT_EQ(nuvra::url::domain_to_ascii("\xE3\x80\x82" "a"), ".a");  // ideographic full stop
  EXPECT_FALSE(nuvra::url::domain_to_ascii(""));
}

// Labels that libidn2 refuses for IDNA2008 rules alone are still mapped, but
// not when the domain has right-to-left text, whose checks that route skips.
TEST(Url, LabelsOutsideIdna2008) {
  const std::pair<const char*, const char*> cases[] = {
      {"\u2603.net", "xn--n3h.net"},
      {"-\u00df", "xn----qfa"},
      {"ab--\u2603", "xn--ab---8g3b"},
      {"\u2603.\u05d0", nullptr},
      {"\u0661\u0662\u2603", nullptr},
      {"a\u200db", nullptr},
      {"\u0301a", nullptr},
  };
  for (auto [input, want] : cases) {
    auto got = nuvra::url::domain_to_ascii(input);
    if (want) EXPECT_EQ(got, want) << input;
    else EXPECT_FALSE(got) << input << " gave " << *got;
  }
}

TEST(OriginPattern, AdmitsSubdomainsOnTheDefaultHttpsPort) {
  auto p = OriginPattern::compile("https://*.nuvra.app");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->text(), "https://*.nuvra.app");
  const std::pair<const char*, bool> cases[] = {
      {"https://tienda.nuvra.app/", true},
      {"https://a.b.nuvra.app/caja/ventas?x=1#y", true},
      {"https://TIENDA.NUVRA.APP", true},
      {"https://tienda.nuvra.app:443/", true},
      {"https://user:pw@tienda.nuvra.app/", true},
      {"https://xn--tnda-zqa.nuvra.app/", true},
      {"https://nuvra.app/", false},
      {"https://.nuvra.app/", false},
      {"https://a..nuvra.app/", false},
      {"https://tienda.nuvra.app:8443/", false},
      {"https://tienda.nuvra.app./", false},
      {"http://tienda.nuvra.app/", false},
      {"wss://tienda.nuvra.app/", false},
      {"https://tienda.nuvra.app.evil.com/", false},
      {"https://tiendanuvra.app/", false},
      {"https://tienda.nuvra.apps/", false},
      {"https://[::1]/", false},
      {"https://tienda.nuvra.app:99999/", false},
      {"tienda.nuvra.app", false},
      {"", false},
  };
  for (auto [url, want] : cases) EXPECT_EQ(p->matches(url), want) << url;
}

TEST(OriginPattern, CompilesOnlyTheWildcardSubset) {
  for (const char* ok : {"https://*.nuvra.dev", "HTTPS://*.Nuvra.Com/", "https://*.nuvra.app/*"})
    EXPECT_TRUE(OriginPattern::compile(ok).ok()) << ok;
  for (const char* bad : {"https://nuvra.app", "https://*.", "*.nuvra.app", "https://*.nuvra.app:8443",
                          "https://*.*.app", "https://*.nuvra.app/x", "https://*.a b", "://*.x.y"})
    EXPECT_FALSE(OriginPattern::compile(bad).ok()) << bad;
  auto upper = OriginPattern::compile("HTTPS://*.Nuvra.Com/");
  ASSERT_TRUE(upper.ok());
  EXPECT_TRUE(upper->matches("https://a.nuvra.com/"));
}

}  // namespace
