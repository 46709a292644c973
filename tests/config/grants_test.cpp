#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/grants.h"
#include "config/manifest.h"
#include "nuvra/build_settings.h"

using namespace nuvra::config;

namespace {

// Tests build their addresses from the build setting, so they hold for whatever tenant domain the
// build configures.
const std::string kDomain = nuvra::build::kTenantWebDomain;

// The domains of POS_WEB_DOMAINS as the table carries them.
std::vector<std::string> domains() {
  std::vector<std::string> out;
  for (const std::string& p : remote_pattern_texts()) out.push_back(p.substr(std::string("https://*.").size()));
  return out;
}

// `judge` returns no value when it admits and a refusal text when it refuses. The local flag is
// computed from the same URL, so the origin passed in is never self-contradictory.
bool allowed(std::string_view key, std::string_view window, std::string_view url) {
  return !judge(key, window, PageOrigin{is_local_url(url), url}).has_value();
}

// The start page address, which LocalOrigin confirms counts as local.
const char* kLocal = "nuvra://localhost/index.html";

}  // namespace

TEST(GrantTable, CountsAndComposition) {
  const auto table = grant_table();
  // 112 rows: 93 plugin keys (the sum of `per_plugin` below) plus the 19 bare page commands.
  ASSERT_EQ(table.size(), 112u);
  size_t entries = 0, remote = 0;
  std::map<std::string, size_t> windows, per_pattern, per_plugin;
  std::vector<std::string_view> bare;
  for (size_t i = 0; i < table.size(); ++i) {
    const GrantRow& row = table[i];
    if (i) {
      // Strict less-than also rules out duplicate keys.
      EXPECT_LT(table[i - 1].key, row.key) << "keys in ascending byte order";
    }
    // `find_grant` must return the row's own address in the table, not a copy.
    EXPECT_EQ(find_grant(row.key), &row);
    entries += row.entries.size();
    for (const GrantEntry& e : row.entries) {
      for (auto w : e.windows) ++windows[std::string(w)];
      if (!e.local) {
        ++remote;
        // `e.remote` is an index into `remote_pattern_texts()`.
        ++per_pattern[remote_pattern_texts()[e.remote]];
      }
    }
    const std::string key(row.key);
    // Plugin keys read `plugin:<name>|<function>`; 7 is the length of `plugin:`, so
    // `plugin:tray|new` gives `substr(7, 11 - 7)` = `tray`.
    if (key.rfind("plugin:", 0) == 0)
      ++per_plugin[key.substr(7, key.find('|') - 7)];
    else
      bare.push_back(row.key);
  }
  // Of the 439 entries, 327 are remote (109 per pattern × 3) and 112 are local. `main` appears in
  // every entry, and three entries name no other window: the three main-only grants below.
  EXPECT_EQ(entries, 439u);
  EXPECT_EQ(windows, (std::map<std::string, size_t>{{"customer", 436}, {"main", 439}, {"menu", 436}}));
  EXPECT_EQ(remote, 327u);
  for (const auto& p : remote_pattern_texts()) EXPECT_EQ(per_pattern[p], 109u) << p;
  EXPECT_EQ(per_plugin, (std::map<std::string, size_t>{{"app", 8},
                                                        {"event", 4},
                                                        {"image", 5},
                                                        {"menu", 22},
                                                        {"path", 8},
                                                        {"resources", 1},
                                                        {"shell", 1},
                                                        {"tray", 12},
                                                        {"webview", 4},
                                                        {"window", 28}}));
  // Each page command of the program under its bare name; each allow
  // permission of the manifest serves one of these keys.
  EXPECT_EQ(bare, std::vector<std::string_view>(kPageCommands.begin(), kPageCommands.end()));
  // Ties the table to the manifest: the allow permission of each page command lists that command
  // first.
  for (auto c : kPageCommands)
    EXPECT_EQ(app_manifests().at("__app-acl__").permissions.at(allow_permission(c)).commands_allow.at(0), c);
}

TEST(GrantTable, RemotePatternsFollowTheBuildSetting) {
  const auto patterns = remote_pattern_texts();
  // Exactly three patterns, the last one built from the tenant domain.
  ASSERT_EQ(patterns.size(), 3u);
  EXPECT_EQ(patterns[2], "https://*." + kDomain);
  for (const auto& p : patterns) EXPECT_EQ(p.rfind("https://*.", 0), 0u);
  // The error text is streamed only when compiling fails.
  EXPECT_TRUE(compile_grants().ok()) << compile_grants().error();
}

TEST(GrantTable, EntriesOfTheTwoGrants) {
  // The three pairing and update commands each have a single local entry limited to `main`, so no
  // remote page and no other window may call them.
  for (const char* key : {"apply_update", "fetch_terminal_tenant", "redeem_terminal_code"}) {
    const GrantRow* row = find_grant(key);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->entries.size(), 1u);
    EXPECT_TRUE(row->entries[0].local);
    EXPECT_EQ(std::vector<std::string_view>(row->entries[0].windows.begin(), row->entries[0].windows.end()),
              std::vector<std::string_view>{"main"});
  }
  // Entries run with the local one first, then one per remote pattern in pattern order, each
  // listing the windows in sorted order.
  const GrantRow* row = find_grant("plugin:tray|new");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->entries.size(), 4u);
  EXPECT_TRUE(row->entries[0].local);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_FALSE(row->entries[i].local);
    // Entry i carries pattern i - 1.
    EXPECT_EQ(row->entries[i].remote, i - 1);
  }
  for (const GrantEntry& e : row->entries)
    EXPECT_EQ(std::vector<std::string_view>(e.windows.begin(), e.windows.end()),
              (std::vector<std::string_view>{"customer", "main", "menu"}));
}

TEST(Grants, LocalOrigin) {
  // Local means scheme `nuvra` and host exactly `localhost`, with no port, user part or longer
  // host; a path, query or fragment may follow, even straight after the host. Every other scheme
  // is refused, even with host `localhost`.
  for (auto [url, local] : std::initializer_list<std::pair<const char*, bool>>{
           {"nuvra://localhost", true},
           {"nuvra://localhost/", true},
           {"nuvra://localhost/index.html#olvidar", true},
           {"nuvra://localhost?x=1", true},
           {"nuvra://localhost.evil.example/", false},
           {"nuvra://localhostx/", false},
           {"nuvra://localhost:8080/", false},
           {"nuvra://localhost@evil.example/", false},
           {"nuvra://other/", false},
           {"https://localhost/", false},
           {"http://localhost/index.html", false},
           {"about:blank", false},
           {"", false},
       })
    EXPECT_EQ(is_local_url(url), local) << url;
}

TEST(Grants, JudgingByKeyWindowAndOrigin) {
  const std::vector<std::string> d = domains();
  ASSERT_EQ(d.size(), 3u);
  // A tenant page two labels below the build domain.
  const std::string tenant = "https://shop.pos." + kDomain + "/";
  struct Case {
    std::string key, window, url;
    bool allowed;
  };
  // Remote admission, as these cases pin it: https only; port 443 passes but 8443 does not; the
  // host is matched without regard to case; at least one label must stand before the domain, on a
  // dot boundary. Command keys and window labels, by contrast, must match exactly.
  std::vector<Case> cases = {
      // The start page pairs and updates; nobody else may.
      {"apply_update", "main", kLocal, true},
      {"apply_update", "customer", kLocal, false},
      {"apply_update", "menu", kLocal, false},
      {"apply_update", "main", tenant, false},
      {"fetch_terminal_tenant", "main", kLocal, true},
      {"redeem_terminal_code", "main", kLocal, true},
      {"redeem_terminal_code", "main", tenant, false},
      // A page that looks local but comes as a remote origin fits no local entry.
      {"apply_update", "main", "https://localhost/", false},
      // The point-of-sale pages, local and remote.
      {"print_thermal", "menu", "https://a.b." + kDomain + "/x?y#z", true},
      {"print_thermal", "menu", "https://a." + kDomain + ":443/x", true},
      {"print_thermal", "menu", "https://A.B." + kDomain + "/", true},
      {"print_thermal", "menu", "http://a.b." + kDomain + "/x?y#z", false},
      {"print_thermal", "menu", "https://a.b." + kDomain + ":8443/x", false},
      {"print_thermal", "menu", "https://" + kDomain + "/x", false},
      {"print_thermal", "menu", "https://x" + kDomain + "/", false},
      {"print_thermal", "menu", "https://a." + kDomain + ".evil.example/", false},
      {"print_thermal", "menu", "https://a.evil.example/", false},
      {"print_thermal", "menu", "not a url", false},
      {"print_thermal", "menu", "about:blank", false},
      {"print_thermal", "customer", kLocal, true},
      {"get_update_status", "main", tenant, true},
      {"plugin:event|listen", "main", tenant, true},
      {"plugin:event|listen", "main", "https://a.evil.example/", false},
      {"plugin:tray|new", "main", kLocal, true},
      // Only the listed functions of the plugins.
      {"plugin:shell|open", "customer", tenant, true},
      {"plugin:shell|execute", "main", kLocal, false},
      {"plugin:shell|spawn", "main", tenant, false},
      {"plugin:updater|check", "main", kLocal, false},
      {"plugin:updater|download_and_install", "main", tenant, false},
      {"plugin:window|inner_size", "main", tenant, true},
      {"plugin:window|internal_toggle_maximize", "main", kLocal, true},
      {"plugin:window|set_size", "main", kLocal, false},
      {"plugin:window|toggle_maximize", "main", kLocal, false},
      {"plugin:window|create", "main", tenant, false},
      {"plugin:app|set_app_theme", "main", kLocal, false},
      {"plugin:webview|create_webview_window", "main", kLocal, false},
      // Names and labels match exactly.
      {"Print_thermal", "main", kLocal, false},
      {"print_thermal ", "main", kLocal, false},
      {"print_therma", "main", kLocal, false},
      {"plugin:app|Name", "main", kLocal, false},
      {"no_such_command", "main", kLocal, false},
      {"", "main", kLocal, false},
      {"print_thermal", "Main", kLocal, false},
      {"print_thermal", "main ", kLocal, false},
      {"print_thermal", "", kLocal, false},
  };
  // For every pattern domain, a deeper subdomain is admitted and the bare domain is refused.
  for (const std::string& domain : d) {
    cases.push_back({"print_thermal", "menu", "https://a.b." + domain + "/x?y#z", true});
    cases.push_back({"print_thermal", "menu", "https://" + domain + "/", false});
  }
  for (const Case& c : cases) EXPECT_EQ(allowed(c.key, c.window, c.url), c.allowed) << c.key << " | " << c.window << " | " << c.url;
}

TEST(Grants, IdentificationOverlaysMayCallNothing) {
  // No entry names an `identify-` window, so every row is refused there, from the local page and
  // from a remote page alike.
  for (const GrantRow& row : grant_table())
    for (const char* url : {kLocal, "https://a.b.nuvra.app/"})
      for (const char* window : {"identify-0", "identify-1"}) EXPECT_FALSE(allowed(row.key, window, url)) << row.key;
}

TEST(Grants, RefusalNamesTheFullKey) {
  const PageOrigin local{true, kLocal};
  // The refusal keeps the full key, `plugin:` prefix included, and reads the same whether the key
  // is unknown or only the window is wrong.
  EXPECT_EQ(judge("plugin:updater|check", "main", local), "Command plugin:updater|check not allowed by ACL");
  EXPECT_EQ(judge("apply_update", "customer", local), "Command apply_update not allowed by ACL");
  EXPECT_EQ(judge("no_such_command", "main", local), "Command no_such_command not allowed by ACL");
}

TEST(Grants, MatchingEntriesInTableOrder) {
  // A page under the second pattern's domain.
  const std::string page = "https://a." + domains()[1] + "/";
  auto local = matching_entries("print_thermal", "main", PageOrigin{true, kLocal});
  // Only the local entry matches a local page, even though print_thermal also has remote entries.
  ASSERT_EQ(local.size(), 1u);
  EXPECT_TRUE(local[0]->local);
  auto remote = matching_entries("print_thermal", "main", PageOrigin{false, page});
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_FALSE(remote[0]->local);
  EXPECT_EQ(remote[0]->remote, 1u);
  // The pointer is compared by address: the entry with pattern 1 sits at `entries[2]`, after the
  // local entry and the entry for pattern 0.
  EXPECT_EQ(remote[0], &find_grant("print_thermal")->entries[2]);
  // A window that no entry lists, or an unknown key, yields an empty list rather than an error.
  EXPECT_TRUE(matching_entries("print_thermal", "identify-0", PageOrigin{false, page}).empty());
  EXPECT_TRUE(matching_entries("missing", "main", PageOrigin{true, kLocal}).empty());
}

TEST(Grants, VerdictFollowsThePageAddressFromCallToCall) {
  // The same key and window from pages that alternate between admitted and
  // refused addresses, each address more than once.
  const std::string good = "https://a." + kDomain + "/caja";
  // The tenant domain is placed as a subdomain of another host, so only the host's ending differs
  // from `good`.
  const std::string bad = "https://a." + kDomain + ".evil.example/caja";
  // Repeating and alternating the addresses shows that each verdict depends only on the address
  // given in that call, never on an earlier call.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(allowed("print_raw", "main", good));
    EXPECT_TRUE(allowed("print_raw", "main", good));
    EXPECT_FALSE(allowed("print_raw", "main", bad));
    EXPECT_FALSE(allowed("print_raw", "main", bad));
    EXPECT_FALSE(allowed("print_raw", "main", "garbage"));
  }
}
