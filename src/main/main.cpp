// The program's entry: assemble the shell, build the application context on
// its own thread, open window `main`, run `setup`, then the event loop.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "assets/store.h"
#include "config/app_config.h"
#include "config/grants.h"
#include "main/dispatch.h"
#include "main/headless_plugins.h"
#include "main/setup.h"
#include "nuvra/build_settings.h"
#include "platform/app.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/page_scripts.h"
#include "platform/gtk/plugin_host.h"
#include "platform/program.h"
#include "platform/runtime.h"
#include "updater/check.h"
#if NUVRA_TEST_BUILD
#include "main/test_hooks.h"
#include "updater/test_hooks.h"
#endif

namespace nuvra {
namespace {

namespace gtkshell = platform::gtk;

// The build-time application context as start-up needs it.
struct AppContext {
  std::string identifier;
  std::string version;  // the running version as text
  platform::WindowSettings main_window;
  std::vector<std::pair<std::string, Json>> plugin_settings;  // in registration order
  std::vector<std::string> global_scripts;
  std::vector<uint8_t> window_icon;
};

AppContext build_context() {
#if NUVRA_TEST_BUILD
  if (std::getenv("NUVRA_TEST_FAIL_CONTEXT")) throw std::runtime_error("forced failure");
#endif
  // The grants' origin patterns come from a build setting: one that does not
  // parse stops start-up here.
  if (auto grants = config::compile_grants(); !grants.ok()) throw std::runtime_error(grants.error());
  AppContext c;
  c.identifier = std::string(config::kIdentifier);
  c.version = config::package_info().version.to_string();
#if NUVRA_TEST_BUILD
  c.version = updater::testing::running_version(c.version);
#endif
  c.main_window = config::main_window();
  for (std::string_view name : config::kConfiguredPlugins)
    c.plugin_settings.emplace_back(name, Json::parse(config::plugin_settings(name).value().dump()));
  c.global_scripts = gtkshell::page_scripts();
  auto icon = config::default_window_icon();
  c.window_icon.assign(icon.begin(), icon.end());
  return c;
}

[[noreturn]] void fail_start(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(101);
}

// Builds the context on a thread of its own with an 8 MiB stack while the
// calling thread waits; the result moves back with the join.
AppContext build_context_on_thread() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        // Linux keeps 15 bytes of a thread name.
        prctl(PR_SET_NAME, "generated context creation", 0, 0, 0);
        auto* j = static_cast<Job*>(p);
        try {
          j->context = build_context();
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) fail_start("error while building the generated application context");
  return std::move(*job.context);
}

std::optional<gtkshell::LocalResponse> serve_local(const std::string& uri) {
#if NUVRA_TEST_BUILD
  // Test pages, from a directory the test names, under /__test/.
  constexpr std::string_view kTestPrefix = "nuvra://localhost/__test/";
  if (const char* dir = std::getenv("NUVRA_TEST_PAGES"); dir && uri.rfind(kTestPrefix, 0) == 0) {
    std::string name = uri.substr(kTestPrefix.size());
    name = name.substr(0, name.find_first_of("?#"));
    if (name.find("..") != std::string::npos) return std::nullopt;
    std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string type = name.ends_with(".js") ? "text/javascript" : "text/html";
    return gtkshell::LocalResponse{type, std::nullopt, ss.str()};
  }
  if (auto r = test_hooks::serve_fixture_store(uri))
    return gtkshell::LocalResponse{r->content_type, r->csp, std::move(r->body)};
#endif
  auto r = assets::serve(uri);
  if (!r) return std::nullopt;
  return gtkshell::LocalResponse{r->content_type, r->csp, std::move(r->body)};
}

int run(char** argv) {
  platform::reap_inherited_children();
#if NUVRA_TEST_BUILD
  if (std::getenv("NUVRA_TEST_REPORT_EXE")) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::printf("[process] exe %.*s\n", static_cast<int>(n > 0 ? n : 0), exe);
    std::fflush(stdout);
  }
  test_hooks::apply_overrides();
#endif
  // The builder: plugins in registration order, then the context.
  gtkshell::PluginRegistry plugins;
  AppContext context = build_context_on_thread();
  Json updater_settings;
  for (auto& [name, settings] : context.plugin_settings) {
    if (name == config::kUpdaterPlugin) updater_settings = settings;
    plugins.add(name, std::move(settings));
  }
#if NUVRA_TEST_BUILD
  if (const char* start = std::getenv("NUVRA_TEST_START")) context.main_window.url = start;
#endif

  // Build the application. GTK installs no application menu of its own.
  // The program reads no command-line argument, so GTK gets none either
  // (--display, --class and the like); the window class comes from the
  // program's own name.
  g_set_prgname(std::string(config::package_info().build_package_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) fail_start("error while running application: cannot open display");
  gtkshell::ShellConfig config;
  config.global_scripts = context.global_scripts;
  config.data_dir_name = context.identifier;
  config.serve_local = serve_local;
  config.icon_rgba = context.window_icon;
  config.icon_width = config.icon_height = config::kWindowIconSize;
  gtkshell::GtkShell shell(std::move(config), argv);
  Runtime runtime;
  App app(shell, runtime, context.version);
  // The updater reads its settings (the release key) from the context.
  app.state().manage(std::make_shared<updater::PluginSettings>(updater::PluginSettings{std::move(updater_settings)}));
  HeadlessPluginHost display_free(app);
  gtkshell::GtkPluginHost host(shell, plugins, display_free);
  shell.set_page_handler([&app, &host](const std::string& key, const CallContext& ctx, Payload payload,
                                       Resolver resolver) {
    handle_page_call(app, host, key, ctx, std::move(payload), std::move(resolver));
  });

  // Ready: window `main`, then setup, before the loop serves anything else.
  struct Ready {
    App* app;
    gtkshell::GtkShell* shell;
    const platform::WindowSettings* main_window;
  } ready{&app, &shell, &context.main_window};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Ready*>(p);
        auto st = r->shell->build_window(*r->main_window);
        if (!st) fail_start("Failed to setup app: " + st.error());
        setup(*r->app);
        return G_SOURCE_REMOVE;
      },
      &ready, nullptr);
  gtk_main();
  // The last window has closed: the process ends here. Worker threads may
  // still be waiting on the main loop, so nothing is torn down after it.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace nuvra

// argv serves only to start the program again as it was started (restart).
int main(int, char** argv) { return nuvra::run(argv); }
