/*
 * Runs opener_accepts over a table in which only the http, https, mailto and tel addresses are
 * expected to pass, while other schemes, a leading space, an upper-case scheme and https with no
 * host or a one-letter host are not.
 */
#include <gtest/gtest.h>

#include "platform/gtk/plugin_host.h"

using nuvra::platform::gtk::opener_accepts;

TEST(OpenerPattern, AcceptsOnlyMailtoTelAndHttpAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://nuvra.app/x", true},   {"http://example.com", true}, {"mailto:ventas@nuvra.app", true},
      {"tel:5551234", true},           {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"https://", false},             {"https://a", false},          {"ftp://example.com", false},
      {" https://example.com", false}, {"HTTPS://example.com", false}, {"smb://host/share", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(opener_accepts(path), want) << path;
}
