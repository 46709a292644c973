/*
 * Tests `parse_semver`: valid strings round-trip through `to_string`, malformed strings fail with
 * a fixed error text, and ordering follows semantic version precedence, with build metadata
 * ignored when comparing.
 */
#include <gtest/gtest.h>

#include "common/semver.h"

using nuvra::parse_semver;
using nuvra::SemVer;

TEST(SemVer, ParsesAndPrintsBack) {
  for (const char* text : {"0.3.4", "1.0.0-rc.1", "1.0.0-alpha.beta+exp.sha.5114f85", "10.20.30", "1.0.0+0.build",
                           "0.0.0-0", "18446744073709551615.0.0"}) {
    auto v = parse_semver(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = parse_semver("0.3.4");
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 4u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
}

TEST(SemVer, RejectsMalformed) {
  // Rejected forms include leading zeros in numeric parts and in numeric prerelease identifiers,
  // empty prerelease or build parts, `_`, and surrounding spaces.
  for (const char* text : {"", "0.3", "0.3.4.5", "v0.3.4", "01.3.4", "0.03.4", "0.3.04", "0.3.4-", "0.3.4+",
                           "0.3.4-rc..1", "0.3.4-01", "0.3.4-rc_1", " 0.3.4", "0.3.4 ", "1.2.x",
                           "18446744073709551616.0.0", "-1.0.0", "1..0"}) {
    EXPECT_FALSE(parse_semver(text).ok()) << text;
  }
  EXPECT_EQ(parse_semver("0.3").error(), "invalid semantic version `0.3`");
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
  // Numeric identifiers compare as numbers (beta.2 < beta.11) and rank below alphanumeric ones
  // (alpha.1 < alpha.beta); a prerelease ranks below its release.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]).value();
    auto b = parse_semver(ordered[i + 1]).value();
    EXPECT_TRUE(a < b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(b < a) << ordered[i + 1] << " < " << ordered[i];
  }
  EXPECT_EQ(compare(parse_semver("1.0.0+a").value(), parse_semver("1.0.0+b").value()), std::strong_ordering::equal);
  // The patch is compared as a number, not as text: 4 < 10.
  EXPECT_TRUE(parse_semver("0.3.4").value() < parse_semver("0.3.10").value());
}
