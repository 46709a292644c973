#pragma once
// The permission manifests of the program: `__app-acl__`, an allow and a
// deny permission for each page command, and `core`, whose default set
// bundles the default sets of the window shell's own page functions.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvra::config {

// The 19 page commands of the program, in byte order.
inline constexpr std::array<std::string_view, 19> kPageCommands = {
    "apply_update",         "check_for_update",   "fetch_terminal_tenant", "forget_tenant",
    "get_shell_capabilities", "get_system_info",  "get_update_status",     "identify_monitors",
    "install_update",       "list_monitors",      "list_printers",         "open_external",
    "open_gate",            "print_document",     "print_raw",             "print_thermal",
    "redeem_terminal_code", "set_customer_display", "set_display_outputs",
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // ordered by identifier
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// "allow-" / "deny-" and the command name with every "_" turned into "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// `__app-acl__` and `core`, keyed by name.
std::map<std::string, Manifest> app_manifests();

}  // namespace nuvra::config
