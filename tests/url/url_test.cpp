#include <gtest/gtest.h>

#include "url/pattern.h"
#include "url/url.h"

namespace {
TEST(Url, Placeholder) { EXPECT_TRUE(nuvra::url::parse("https://a.b/").ok()); }
}  // namespace
