#include "config/grants.h"

#include <algorithm>
#include <array>
#include <span>

#include "assets/store.h"
#include "config/app_config.h"
#include "config/manifest.h"
#include "nuvra/build_settings.h"
#include "url/pattern.h"
#include "url/url.h"

namespace nuvra::config {

namespace {

// The table is resolved from two grants. `local-pairing`: the three calls of
// the embedded start page. Every other page command of the manifest is
// `pos-shell`'s.
constexpr std::string_view kLocalPairingCommands[] = {"apply_update", "fetch_terminal_tenant",
                                                      "redeem_terminal_code"};

// `pos-shell` besides the page commands: the opener's `open` and the default
// sets of the core plugins that `core:default` names, in byte order.
constexpr std::string_view kPluginKeys[] = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:shell|open",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

constexpr bool sorted_unique(std::span<const std::string_view> keys) {
  for (size_t i = 1; i < keys.size(); ++i)
    if (!(keys[i - 1] < keys[i])) return false;
  return true;
}
static_assert(sorted_unique(kPluginKeys), "plugin keys must stay in byte order");
static_assert(sorted_unique(kPageCommands), "page commands must stay in byte order");
static_assert(std::size(kPluginKeys) + kPageCommands.size() == 112);

constexpr bool is_local_pairing(std::string_view command) {
  return std::ranges::find(kLocalPairingCommands, command) != std::end(kLocalPairingCommands);
}
static_assert(std::ranges::all_of(kLocalPairingCommands, [](std::string_view c) {
  return std::ranges::find(kPageCommands, c) != kPageCommands.end();
}));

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
  t.rows.reserve(kPageCommands.size() + std::size(kPluginKeys));
  for (std::string_view command : kPageCommands)
    t.rows.push_back(GrantRow{command, is_local_pairing(command) ? std::span<const GrantEntry>(t.pairing_entries)
                                                                 : std::span<const GrantEntry>(t.pos_entries)});
  for (std::string_view key : kPluginKeys) t.rows.push_back(GrantRow{key, t.pos_entries});
  std::sort(t.rows.begin(), t.rows.end(), [](const GrantRow& a, const GrantRow& b) { return a.key < b.key; });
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
