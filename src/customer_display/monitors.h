#pragma once
// Display roles, wanted outputs and the monitors seen from a window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

#include "platform/window_shell.h"

namespace nuvra::customer_display {

enum class Role { kCustomer, kMenu };

inline constexpr Role kRoles[] = {Role::kCustomer, Role::kMenu};

// The JSON name, which is also the display window's label.
std::string_view role_name(Role r);
std::string_view role_title(Role r);
std::string_view role_page(Role r);

struct Output {
  Role role = Role::kCustomer;
  std::optional<std::string> monitor_id;
  bool operator==(const Output&) const = default;
};

struct MonitorView {
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
};

struct MonitorSet {
  std::vector<MonitorView> monitors;
  std::optional<size_t> cashier_index;
  std::optional<size_t> primary_index;
};

// Readers; throw json::ReadError with the page reader's text.
Role read_role(const json::Value& v);
Output read_output(const json::Value& v);
std::vector<Output> read_outputs(const json::Value& v);

MonitorSet monitors_of(platform::WindowShell& shell, const std::string& window_label);
MonitorSet monitor_set_from(const Result<std::vector<platform::MonitorInfo>>& all,
                            const std::optional<platform::MonitorInfo>& current,
                            const std::optional<platform::MonitorInfo>& primary);

// NAME|WIDTHxHEIGHT|X,Y
std::string format_monitor_id(const MonitorView& m);
// The id up to (not including) its second "|".
std::string_view model_of(std::string_view id);

std::optional<size_t> pick_monitor(const std::optional<std::string>& wanted, const std::vector<MonitorView>& monitors,
                                   std::optional<size_t> cashier_index, const std::vector<size_t>& used);

}  // namespace nuvra::customer_display
