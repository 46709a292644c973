/*
 * Maps page command names to the work that serves them and runs it. A constant table pairs each
 * name with its function and with where it runs, and a compile-time check ties that table to the
 * manifest's page commands. handle_page_call first judges a call by the grants, then sends
 * "plugin:" keys to the plugin host and every other key to dispatch_command. dispatch_command runs
 * the command at once or spawns a runtime task for it. run_and_answer is the one place where a
 * command's result or failure becomes the answer.
 */
#include "main/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/target_arch.h"
#include "config/grants.h"
#include "config/manifest.h"
#include "customer_display/commands.h"
#include "gate/command.h"
#include "main/commands.h"
#include "main/pairing.h"
#include "printer/commands.h"
#include "printer/device_commands.h"
#include "shell/capabilities.h"
#include "shell/forget_tenant.h"
#include "shell/open_external.h"
#include "updater/commands.h"

namespace nuvra {

namespace {

Answer cmd_get_system_info(App& app, const Payload&) { return Answer::success(get_system_info(app)); }

Answer cmd_get_shell_capabilities(App&, const Payload&) {
  return Answer::success(shell::get_shell_capabilities());
}

Answer cmd_open_external(App& app, const Payload& p) {
  auto url = arg("open_external", p, "url", json::read_string);
  return answer_of(shell::open_external(app, url));
}

Answer cmd_forget_tenant(App& app, const Payload&) { return answer_of(shell::forget_tenant(app)); }

// Both pairing commands make an HTTP exchange with a deadline, so the table gives them
// RunsOn::kTask and the main loop stays free while they wait; their settings are read afresh on
// each call through the default argument.
Answer cmd_fetch_terminal_tenant(App&, const Payload& p) {
  auto kind = arg("fetch_terminal_tenant", p, "kind", json::read_string);
  auto value = arg("fetch_terminal_tenant", p, "value", json::read_string);
  return answer_of(fetch_terminal_tenant(kind, value));
}

Answer cmd_redeem_terminal_code(App&, const Payload& p) {
  auto code = arg("redeem_terminal_code", p, "code", json::read_string);
  return answer_of(redeem_terminal_code(code));
}

// The command table. A command joins it when its work exists.
constexpr CommandEntry kCommands[] = {
    {"print_thermal", RunsOn::kMainThread, printer::cmd_print_thermal},
    {"print_raw", RunsOn::kMainThread, printer::cmd_print_raw},
    {"print_document", RunsOn::kMainThread, printer::cmd_print_document},
    {"list_printers", RunsOn::kMainThread, printer::cmd_list_printers},
    {"open_gate", RunsOn::kMainThread, gate::cmd_open_gate},
    {"get_system_info", RunsOn::kMainThread, cmd_get_system_info},
    {"get_shell_capabilities", RunsOn::kMainThread, cmd_get_shell_capabilities},
    {"open_external", RunsOn::kMainThread, cmd_open_external},
    {"forget_tenant", RunsOn::kMainThread, cmd_forget_tenant},
    {"fetch_terminal_tenant", RunsOn::kTask, cmd_fetch_terminal_tenant},
    {"redeem_terminal_code", RunsOn::kTask, cmd_redeem_terminal_code},
    {"list_monitors", RunsOn::kTask, customer_display::cmd_list_monitors},
    {"identify_monitors", RunsOn::kTask, customer_display::cmd_identify_monitors},
    {"set_display_outputs", RunsOn::kTask, customer_display::cmd_set_display_outputs},
    {"set_customer_display", RunsOn::kTask, customer_display::cmd_set_customer_display},
    {"get_update_status", RunsOn::kMainThread, updater::cmd_get_update_status},
    {"check_for_update", RunsOn::kTask, updater::cmd_check_for_update},
    {"install_update", RunsOn::kTask, updater::cmd_install_update},
    {"apply_update", RunsOn::kTask, updater::cmd_apply_update},
};

// The table serves exactly the manifest's page commands, each once.
constexpr bool serves_the_manifest() {
  // Equal sizes, plus each manifest name found exactly once, leave no room for an extra table
  // entry, as long as the manifest lists each name once.
  if (std::size(kCommands) != config::kPageCommands.size()) return false;
  for (std::string_view name : config::kPageCommands)
    if (std::ranges::count(kCommands, name, &CommandEntry::name) != 1) return false;
  return true;
}
static_assert(serves_the_manifest(), "the command table and the manifest name different commands");

// The length window rejects most non-commands before any comparison, and comparing sizes before
// memcmp keeps it within both strings. The result points into the static table, so it stays valid
// inside a task started later.
const CommandEntry* find_command(std::string_view name) {
  // Names are 9 to 22 bytes; anything else is no command.
  if (name.size() < 9 || name.size() > 22) return nullptr;
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && std::memcmp(c.name.data(), name.data(), name.size()) == 0) return &c;
  return nullptr;
}

void run_and_answer(const CommandEntry& c, App& app, const Payload& payload, Resolver& resolver) {
  Answer answer;
  // Handlers are ordered: ArgError first, so its own text reaches the page unchanged; bad_alloc is
  // rethrown; any other std::exception becomes a rejection with a fixed prefix. An exception of
  // any other type leaves the function, and no answer is sent.
  try {
    answer = c.run(app, payload);
  } catch (const ArgError& e) {
    answer = Answer::reject(e.what());
  } catch (const std::bad_alloc&) {
    throw;  // out of memory ends the process, as everywhere
  } catch (const std::exception& e) {
    // A fault in a command must not take the shop's terminal down with it:
    // the page gets an error text instead.
    answer = Answer::reject(std::string("Error interno del shell: ") + e.what());
  }
  resolver(std::move(answer));
}

}  // namespace

Json get_system_info(App& app) {
  // Members sorted by key.
  Json o = Json::object();
  o["arch"] = build::kArch;
  o["family"] = "unix";
  o["os"] = "linux";
  o["shellVersion"] = app.version();
  return o;
}

bool dispatch_command(App& app, PageCall call) {
  const CommandEntry* c = find_command(call.name);
  if (!c) return false;
  if (c->runs_on == RunsOn::kMainThread) {
    run_and_answer(*c, app, call.payload, call.resolver);
    return true;
  }
  // The payload and resolver move into the task while app is held by reference, so App must
  // outlive every spawned command.
  app.runtime().spawn([c, &app, payload = std::move(call.payload), resolver = std::move(call.resolver)]() mutable {
    run_and_answer(*c, app, payload, resolver);
  });
  return true;
}

void handle_page_call(App& app, PluginHost& plugins, const std::string& key, const CallContext& ctx,
                      Payload payload, Resolver resolver) {
  config::PageOrigin origin{config::is_local_url(ctx.page_url), ctx.page_url};
  if (auto refusal = config::judge(key, ctx.window_label, origin)) {
    resolver(Answer::reject(*refusal));
    return;
  }
  constexpr std::string_view kPrefix = "plugin:";
  // A key shorter than the prefix compares unequal and falls through to the dispatcher. For
  // "plugin:app|version", plugin is "app" and function is "version"; "plugin:app" with no bar
  // gives an empty function name.
  if (key.compare(0, kPrefix.size(), kPrefix) == 0) {
    const std::string_view rest = std::string_view(key).substr(kPrefix.size());
    const size_t bar = rest.find('|');
    const std::string_view plugin = rest.substr(0, bar);
    const std::string_view function = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    if (!plugins.has_plugin(plugin)) {
      resolver(Answer::reject("plugin " + std::string(plugin) + " not found"));
      return;
    }
    // Only ArgError and json::ReadError become rejections here; other exceptions from the plugin
    // host pass to the caller.
    try {
      if (!plugins.call(plugin, function, ctx, payload, resolver))
        resolver(Answer::reject("Command " + std::string(function) + " not found"));
    } catch (const ArgError& e) {
      resolver(Answer::reject(e.what()));
    } catch (const json::ReadError& e) {
      // Arguments a plugin reads as a whole (json::to_json).
      resolver(Answer::reject("invalid args for command `" + std::string(function) + "`: " + e.what()));
    }
    return;
  }
  // The resolver is copied, not moved, because it is still needed to answer "not found" when
  // dispatch_command returns false.
  PageCall call{key, std::move(payload), ctx.window_label, resolver};
  if (!dispatch_command(app, std::move(call))) resolver(Answer::reject("Command " + key + " not found"));
}

}  // namespace nuvra
