/*
 * Builds the program's two permission manifests: `__app-acl__` holds an allow and a deny
 * permission for each page command, and `core` holds only a default set that names nine core
 * default sets. app_manifests returns both, keyed by name.
 */
#include "config/manifest.h"

namespace nuvra::config {

namespace {

std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  // Each underscore becomes a hyphen, so "open_gate" with the prefix "allow-" gives
  // "allow-open-gate".
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

Manifest app_acl() {
  Manifest m;
  for (std::string_view command : kPageCommands) {
    Permission allow;
    allow.identifier = allow_permission(command);
    allow.commands_allow = {std::string(command)};
    Permission deny;
    deny.identifier = deny_permission(command);
    deny.commands_deny = {std::string(command)};
    // If an identifier repeats, emplace keeps the permission already stored and drops the new one.
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  return m;
}

Manifest core() {
  Manifest m;
  m.default_set = PermissionSet{"default",
                                "",
                                {"core:path:default", "core:event:default", "core:window:default",
                                 "core:webview:default", "core:app:default", "core:image:default",
                                 "core:resources:default", "core:menu:default", "core:tray:default"}};
  return m;
}

}  // namespace

std::string allow_permission(std::string_view command) { return permission_id("allow-", command); }
std::string deny_permission(std::string_view command) { return permission_id("deny-", command); }

std::map<std::string, Manifest> app_manifests() {
  std::map<std::string, Manifest> out;
  out.emplace("__app-acl__", app_acl());
  out.emplace("core", core());
  return out;
}

}  // namespace nuvra::config
