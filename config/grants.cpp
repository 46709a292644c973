#include "config/grants.h"

#include <algorithm>
#include <array>

#include "assets/store.h"
#include "config/app_config.h"
#include "nuvra/build_settings.h"
#include "url/pattern.h"
#include "url/url.h"

namespace nuvra::config {

namespace {

// The two grants the table is resolved from.
enum Grant : uint8_t { kLocalPairing, kPosShell };

struct KeyGrant {
  std::string_view key;
  Grant grant;
};

// Every allowed key, in byte order. `local-pairing`: the three calls of the
// embedded start page. `pos-shell`: the other page commands, the opener's
// `open` and the default sets of the core plugins that `core:default` names.
constexpr KeyGrant kKeys[] = {
    {"apply_update", kLocalPairing},
    {"check_for_update", kPosShell},
    {"fetch_terminal_tenant", kLocalPairing},
    {"forget_tenant", kPosShell},
    {"get_shell_capabilities", kPosShell},
    {"get_system_info", kPosShell},
    {"get_update_status", kPosShell},
    {"identify_monitors", kPosShell},
    {"install_update", kPosShell},
    {"list_monitors", kPosShell},
    {"list_printers", kPosShell},
    {"open_external", kPosShell},
    {"open_gate", kPosShell},
    {"plugin:app|bundle_type", kPosShell},
    {"plugin:app|identifier", kPosShell},
    {"plugin:app|name", kPosShell},
    {"plugin:app|register_listener", kPosShell},
    {"plugin:app|remove_listener", kPosShell},
    {"plugin:app|shell_version", kPosShell},
    {"plugin:app|supports_multiple_windows", kPosShell},
    {"plugin:app|version", kPosShell},
    {"plugin:event|emit", kPosShell},
    {"plugin:event|emit_to", kPosShell},
    {"plugin:event|listen", kPosShell},
    {"plugin:event|unlisten", kPosShell},
    {"plugin:image|from_bytes", kPosShell},
    {"plugin:image|from_path", kPosShell},
    {"plugin:image|new", kPosShell},
    {"plugin:image|rgba", kPosShell},
    {"plugin:image|size", kPosShell},
    {"plugin:menu|append", kPosShell},
    {"plugin:menu|create_default", kPosShell},
    {"plugin:menu|get", kPosShell},
    {"plugin:menu|insert", kPosShell},
    {"plugin:menu|is_checked", kPosShell},
    {"plugin:menu|is_enabled", kPosShell},
    {"plugin:menu|items", kPosShell},
    {"plugin:menu|new", kPosShell},
    {"plugin:menu|popup", kPosShell},
    {"plugin:menu|prepend", kPosShell},
    {"plugin:menu|remove", kPosShell},
    {"plugin:menu|remove_at", kPosShell},
    {"plugin:menu|set_accelerator", kPosShell},
    {"plugin:menu|set_as_app_menu", kPosShell},
    {"plugin:menu|set_as_help_menu_for_nsapp", kPosShell},
    {"plugin:menu|set_as_window_menu", kPosShell},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kPosShell},
    {"plugin:menu|set_checked", kPosShell},
    {"plugin:menu|set_enabled", kPosShell},
    {"plugin:menu|set_icon", kPosShell},
    {"plugin:menu|set_text", kPosShell},
    {"plugin:menu|text", kPosShell},
    {"plugin:path|basename", kPosShell},
    {"plugin:path|dirname", kPosShell},
    {"plugin:path|extname", kPosShell},
    {"plugin:path|is_absolute", kPosShell},
    {"plugin:path|join", kPosShell},
    {"plugin:path|normalize", kPosShell},
    {"plugin:path|resolve", kPosShell},
    {"plugin:path|resolve_directory", kPosShell},
    {"plugin:resources|close", kPosShell},
    {"plugin:shell|open", kPosShell},
    {"plugin:tray|get_by_id", kPosShell},
    {"plugin:tray|new", kPosShell},
    {"plugin:tray|remove_by_id", kPosShell},
    {"plugin:tray|set_icon", kPosShell},
    {"plugin:tray|set_icon_as_template", kPosShell},
    {"plugin:tray|set_icon_with_as_template", kPosShell},
    {"plugin:tray|set_menu", kPosShell},
    {"plugin:tray|set_show_menu_on_left_click", kPosShell},
    {"plugin:tray|set_temp_dir_path", kPosShell},
    {"plugin:tray|set_title", kPosShell},
    {"plugin:tray|set_tooltip", kPosShell},
    {"plugin:tray|set_visible", kPosShell},
    {"plugin:webview|get_all_webviews", kPosShell},
    {"plugin:webview|internal_toggle_devtools", kPosShell},
    {"plugin:webview|webview_position", kPosShell},
    {"plugin:webview|webview_size", kPosShell},
    {"plugin:window|activity_name", kPosShell},
    {"plugin:window|available_monitors", kPosShell},
    {"plugin:window|current_monitor", kPosShell},
    {"plugin:window|cursor_position", kPosShell},
    {"plugin:window|get_all_windows", kPosShell},
    {"plugin:window|inner_position", kPosShell},
    {"plugin:window|inner_size", kPosShell},
    {"plugin:window|internal_toggle_maximize", kPosShell},
    {"plugin:window|is_always_on_top", kPosShell},
    {"plugin:window|is_closable", kPosShell},
    {"plugin:window|is_decorated", kPosShell},
    {"plugin:window|is_enabled", kPosShell},
    {"plugin:window|is_focused", kPosShell},
    {"plugin:window|is_fullscreen", kPosShell},
    {"plugin:window|is_maximizable", kPosShell},
    {"plugin:window|is_maximized", kPosShell},
    {"plugin:window|is_minimizable", kPosShell},
    {"plugin:window|is_minimized", kPosShell},
    {"plugin:window|is_resizable", kPosShell},
    {"plugin:window|is_visible", kPosShell},
    {"plugin:window|monitor_from_point", kPosShell},
    {"plugin:window|outer_position", kPosShell},
    {"plugin:window|outer_size", kPosShell},
    {"plugin:window|primary_monitor", kPosShell},
    {"plugin:window|scale_factor", kPosShell},
    {"plugin:window|scene_identifier", kPosShell},
    {"plugin:window|theme", kPosShell},
    {"plugin:window|title", kPosShell},
    {"print_document", kPosShell},
    {"print_raw", kPosShell},
    {"print_thermal", kPosShell},
    {"redeem_terminal_code", kLocalPairing},
    {"set_customer_display", kPosShell},
    {"set_display_outputs", kPosShell},
};

constexpr bool sorted_unique() {
  for (size_t i = 1; i < std::size(kKeys); ++i)
    if (!(kKeys[i - 1].key < kKeys[i].key)) return false;
  return true;
}
static_assert(sorted_unique(), "grant keys must stay in byte order");
static_assert(std::size(kKeys) == 112);

constexpr std::string_view kPairingWindows[] = {kMainWindow};
constexpr std::string_view kPosWindows[] = {"customer", kMainWindow, "menu"};

struct Tables {
  std::vector<std::string> pattern_texts;
  std::vector<std::optional<url::OriginPattern>> patterns;  // nullopt: did not parse
  std::string compile_error;
  std::vector<GrantEntry> pairing_entries;
  std::vector<GrantEntry> pos_entries;
  std::vector<GrantRow> rows;
};

std::vector<std::string> pos_web_domains() {
  std::vector<std::string> out;
  std::string_view all = build::kPosWebDomains;
  while (!all.empty()) {
    const size_t semi = all.find(';');
    std::string_view d = all.substr(0, semi);
    if (!d.empty()) out.emplace_back(d);
    if (semi == std::string_view::npos) break;
    all.remove_prefix(semi + 1);
  }
  return out;
}

Tables build_tables() {
  Tables t;
  for (const std::string& domain : pos_web_domains()) {
    t.pattern_texts.push_back("https://*." + domain);
    auto compiled = url::OriginPattern::compile(t.pattern_texts.back());
    if (compiled.ok()) {
      t.patterns.emplace_back(std::move(compiled).value());
    } else {
      t.patterns.emplace_back(std::nullopt);
      if (t.compile_error.empty())
        t.compile_error = "invalid remote pattern `" + t.pattern_texts.back() + "`: " + compiled.error();
    }
  }
  // Local entry first, then one remote entry per pattern in order.
  t.pairing_entries.push_back(GrantEntry{true, 0, kPairingWindows});
  t.pos_entries.push_back(GrantEntry{true, 0, kPosWindows});
  for (size_t i = 0; i < t.patterns.size(); ++i) t.pos_entries.push_back(GrantEntry{false, i, kPosWindows});
  t.rows.reserve(std::size(kKeys));
  for (const KeyGrant& k : kKeys)
    t.rows.push_back(GrantRow{k.key, k.grant == kLocalPairing ? std::span<const GrantEntry>(t.pairing_entries)
                                                              : std::span<const GrantEntry>(t.pos_entries)});
  return t;
}

const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

bool window_admitted(const GrantEntry& e, std::string_view window_label) {
  // The patterns carry no wildcard: each admits exactly its own label.
  return std::find(e.windows.begin(), e.windows.end(), window_label) != e.windows.end();
}

// The parsed form of a page URL. A page makes its calls from one address
// for a long time, so the last parse on this thread is kept; parsing is
// deterministic, so reusing it changes no verdict.
const Result<url::Url>& parsed_page(std::string_view text) {
  thread_local std::string last_text;
  thread_local std::optional<Result<url::Url>> last;
  if (!last || last_text != text) {
    last.reset();
    last.emplace(url::parse(text));
    last_text.assign(text);
  }
  return *last;
}

// Walks the key's entries in table order and calls `on_match` for each that
// admits the call until it returns false. The page URL is parsed at most once,
// and only when a remote entry gets as far as its pattern test.
template <class F>
void for_each_match(const GrantRow& row, std::string_view window_label, const PageOrigin& origin, F&& on_match) {
  const Tables& t = tables();
  const Result<url::Url>* page = nullptr;
  for (const GrantEntry& e : row.entries) {
    if (e.local != origin.local) continue;
    if (!window_admitted(e, window_label)) continue;
    if (!e.local) {
      const auto& pattern = t.patterns[e.remote];
      if (!pattern) continue;
      if (!page) page = &parsed_page(origin.url);
      if (!page->ok() || !pattern->matches(page->value())) continue;
    }
    if (!on_match(e)) return;
  }
}

std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace

bool is_local_url(std::string_view url) {
  // The shell hands over the webview's URI in its normalized form; anything
  // after the host other than a path, query or fragment (a port, user info,
  // a longer host name) is another origin.
  const std::string_view origin = assets::kLocalOrigin;
  if (url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::span<const GrantRow> grant_table() { return tables().rows; }

const GrantRow* find_grant(std::string_view key) {
  const auto& rows = tables().rows;
  auto it = std::lower_bound(rows.begin(), rows.end(), key,
                             [](const GrantRow& r, std::string_view k) { return r.key < k; });
  if (it == rows.end() || it->key != key) return nullptr;
  return &*it;
}

std::span<const std::string> remote_pattern_texts() { return tables().pattern_texts; }

Status compile_grants() {
  const Tables& t = tables();
  if (!t.compile_error.empty()) return err(t.compile_error);
  return ok_status();
}

std::vector<const GrantEntry*> matching_entries(std::string_view key, std::string_view window_label,
                                                const PageOrigin& origin) {
  std::vector<const GrantEntry*> out;
  if (const GrantRow* row = find_grant(key))
    for_each_match(*row, window_label, origin, [&](const GrantEntry& e) {
      out.push_back(&e);
      return true;
    });
  return out;
}

std::optional<std::string> judge(std::string_view key, std::string_view window_label, const PageOrigin& origin) {
  // The table of denied keys is empty, so only a missing grant refuses.
  const GrantRow* row = find_grant(key);
  if (!row) return refusal(key);
  bool allowed = false;
  for_each_match(*row, window_label, origin, [&](const GrantEntry&) {
    allowed = true;
    return false;
  });
  if (!allowed) return refusal(key);
  return std::nullopt;
}

}  // namespace nuvra::config
