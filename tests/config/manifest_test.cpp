/*
 * Tests the two generated manifests: `__app-acl__`, which sorts first, and `core`. The ACL
 * manifest holds only permissions: one allow and one deny for each page command, named by
 * `allow_permission` and `deny_permission`. Core holds only a default set naming nine core default
 * sets, with tray last.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/manifest.h"

using namespace nuvra::config;

TEST(Manifest, AppAclHasAnAllowAndADenyPerCommandInIdentifierOrder) {
  auto manifests = app_manifests();
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(manifests.begin()->first, "__app-acl__");
  const Manifest& acl = manifests.at("__app-acl__");
  EXPECT_FALSE(acl.default_set.has_value());
  EXPECT_TRUE(acl.permission_sets.empty());
  EXPECT_FALSE(acl.global_scope_schema.has_value());
  // 38 = 19 allow plus 19 deny, one pair for each entry of `kPageCommands`.
  ASSERT_EQ(acl.permissions.size(), 38u);

  std::vector<std::string> ids;
  std::set<std::string> allowed, denied;
  for (const auto& [id, p] : acl.permissions) {
    ids.push_back(id);
    EXPECT_EQ(p.identifier, id);
    EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version) << id;
    // Each permission names exactly one command, in exactly one of its two lists.
    ASSERT_EQ(p.commands_allow.size() + p.commands_deny.size(), 1u) << id;
    const bool allow = id.rfind("allow-", 0) == 0;
    const std::string& command = allow ? p.commands_allow.at(0) : p.commands_deny.at(0);
    EXPECT_EQ(id, allow ? allow_permission(command) : deny_permission(command));
    // `insert().second` is false when a command already has an identifier of the same kind.
    EXPECT_TRUE((allow ? allowed : denied).insert(command).second) << "two identifiers for " << command;
  }
  // All 19 allow permissions first, then the 19 deny permissions, each group sorted.
  for (size_t i = 0; i < 38; ++i) EXPECT_EQ(ids[i].rfind(i < 19 ? "allow-" : "deny-", 0), 0u) << ids[i];
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(allowed, std::set<std::string>(kPageCommands.begin(), kPageCommands.end()));
  // Every page command has both an allow and a deny.
  EXPECT_EQ(denied, allowed);

  EXPECT_EQ(acl.permissions.at("allow-get-shell-capabilities").commands_allow,
            std::vector<std::string>{"get_shell_capabilities"});
  EXPECT_EQ(acl.permissions.at("deny-set-display-outputs").commands_deny,
            std::vector<std::string>{"set_display_outputs"});
}

TEST(Manifest, CoreDefaultSetNamesTheNineDefaultSetsWithTrayLast) {
  const Manifest core = app_manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.permission_sets.empty());
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->description, "");
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(Manifest, PageCommandsAreSortedAndUnique) {
  EXPECT_TRUE(std::is_sorted(kPageCommands.begin(), kPageCommands.end()));
  // Sorted and 19 distinct names; the grant table and the ACL both count on that 19.
  EXPECT_EQ(std::set<std::string_view>(kPageCommands.begin(), kPageCommands.end()).size(), 19u);
}
